// Stand-in for the bridge area (web/bridge, owned by the bridge responders work). No responder
// exists yet, so the workspace is not published as ready: the bridge answers outside tools at
// once that the front-end is not ready rather than letting them wait for an answer.
export function subscribeBridgeRequests(): void {}
