import { createRoot, type Root } from 'react-dom/client';

/** Creates the React root on the page's element of that id; a page without it is a build fault. */
export function mountRoot(elementId = 'root'): Root {
  const element = document.getElementById(elementId);
  if (!element) throw new Error(`page has no #${elementId} element`);
  return createRoot(element);
}
