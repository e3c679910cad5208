// The steps of a model answer as they arrive on the stream's channel: objects in the shape of
// the Anthropic Messages stream whatever the provider, plus the final stream_error of a failed
// stream.

export type ProviderKind = 'anthropic' | 'azure_openai';

export type ProviderStreamErrorKind =
  | 'auth'
  | 'rate_limit'
  | 'bad_request'
  | 'server'
  | 'network'
  | 'idle_timeout'
  | 'parse'
  | 'aborted'
  | 'content_filter'
  | 'routing';

export type ProviderStreamEvent =
  | { type: 'message_start'; message: unknown; provider: ProviderKind }
  | { type: 'content_block_start'; index: number; content_block: unknown }
  | { type: 'content_block_delta'; index: number; delta: unknown }
  | { type: 'content_block_stop'; index: number }
  | { type: 'message_delta'; delta: unknown; usage: unknown }
  | { type: 'message_stop' }
  | { type: 'stream_error'; message: string; kind: ProviderStreamErrorKind; request_id?: string };

/** The calling surface handed to the native stream. */
export type SurfaceId = 'chat-default' | 'test-prompt' | 'skill-execution' | 'source-analysis';

export type BackendMode = 'direct_anthropic' | 'access_code_azure';
