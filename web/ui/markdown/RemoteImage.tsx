// A remote image waits for the writer: a button with its alt text, and only a click fetches it.
// Inside the shell the pages may not load remote images at all, so the bytes come through the
// native side and are shown from a data address.
import { useState } from 'react';

import { errorMessage, invoke, isShell } from '../../core';
import classes from './markdown.module.css';
import { resolvedUrl } from './remote';

async function loadRemoteImage(url: string): Promise<string> {
  // What the web view would have fetched, so "http:host/x" and "HTTP:\\host\x" reach the same host.
  const absolute = resolvedUrl(url);
  if (!absolute) throw new Error('the image address cannot be read');
  if (!isShell) return absolute;
  const image = await invoke<{ contentType: string; base64: string }>('connector_fetch_image', { url: absolute });
  return `data:${image.contentType};base64,${image.base64}`;
}

export function RemoteImage({ url, alt }: { url: string; alt: string }) {
  const [state, setState] = useState<{ src?: string; loading?: boolean; error?: string }>({});
  if (state.src) return <img src={state.src} alt={alt} referrerPolicy="no-referrer" />;
  const load = () => {
    setState({ loading: true });
    loadRemoteImage(url).then(
      (src) => setState({ src }),
      (error: unknown) => setState({ error: errorMessage(error) }),
    );
  };
  return (
    <button
      type="button"
      className={classes.remoteImage}
      title={state.error ? `Could not load the image from ${url}: ${state.error}` : `Load image from ${url}`}
      data-remote-image={url}
      data-state={state.loading ? 'loading' : state.error ? 'failed' : undefined}
      disabled={state.loading}
      onClick={load}
    >
      {alt || 'Image'}
    </button>
  );
}
