// Splitting Markdown into blocks that render independently, so a streamed answer only
// re-renders its growing tail.

const FENCE = '```';

const isFenceLine = (line: string) => line.trimStart().startsWith(FENCE);

/**
 * Cuts the text into chunks: a fenced code block is one chunk, a blank line ends a chunk and a
 * heading line starts one. A trailing fence that is still open is closed for display.
 */
export function splitMarkdownChunks(text: string): string[] {
  const chunks: string[] = [];
  let current: string[] = [];
  let inFence = false;
  const end = () => {
    if (current.length === 0) return;
    chunks.push(current.join('\n'));
    current = [];
  };
  for (const line of text.split('\n')) {
    if (isFenceLine(line)) {
      if (!inFence) {
        end();
        current.push(line);
      } else {
        current.push(line);
        end();
      }
      inFence = !inFence;
      continue;
    }
    if (inFence) {
      current.push(line);
      continue;
    }
    if (line.trim() === '') {
      end();
      continue;
    }
    if (line.startsWith('#')) end();
    current.push(line);
  }
  end();

  const last = chunks[chunks.length - 1];
  if (last !== undefined) {
    const lines = last.split('\n');
    const fences = lines.filter(isFenceLine).length;
    if (isFenceLine(lines[0]) && fences % 2 === 1) chunks[chunks.length - 1] = `${last}\n${FENCE}`;
  }
  return chunks;
}
