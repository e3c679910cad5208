// Splits a source's text into its blocks off the page's script thread: parsing a long source's
// Markdown takes a second or more, and the page must stay free to draw the PDF meanwhile.
import { bodyBlockTexts } from '../../workspace/reanchor';

self.onmessage = (event: MessageEvent<string>) => {
  let answer: { blocks: string[] } | { error: string };
  try {
    answer = { blocks: bodyBlockTexts(event.data) };
  } catch (error) {
    answer = { error: error instanceof Error ? error.message : String(error) };
  }
  (self as unknown as Worker).postMessage(answer);
};
