// The editor half of comment anchors, beside the plain-text half in the workspace module.
export * from './commentMark';
export * from './editorText';
export * from './editorAnchors';
export * from './selection';
