// What the settings view tells agent tools: the local bridge's status and the configuration
// text each client needs, for the local bridge and for the hosted agent endpoint.
import { invoke, isShell } from '../../core';

export interface BridgeStatusSnapshot {
  running: boolean;
  port: number | null;
  ready: boolean;
  version: string | null;
  workspace_path: string | null;
}

export const FALLBACK_BRIDGE_SNAPSHOT: BridgeStatusSnapshot = { running: false, port: null, ready: false, version: null, workspace_path: null };

/** The bridge's status; the fallback outside the shell, on failure, or when the answer is malformed. */
export async function readBridgeStatus(
  call: (cmd: string) => Promise<unknown> = (cmd) => invoke(cmd),
  inShell: boolean = isShell,
): Promise<BridgeStatusSnapshot> {
  if (!inShell) return FALLBACK_BRIDGE_SNAPSHOT;
  try {
    const answer = (await call('bridge_status_snapshot')) as Partial<BridgeStatusSnapshot> | null;
    if (!answer || typeof answer.running !== 'boolean') return FALLBACK_BRIDGE_SNAPSHOT;
    return {
      running: answer.running,
      port: typeof answer.port === 'number' ? answer.port : null,
      ready: answer.ready === true,
      version: typeof answer.version === 'string' ? answer.version : null,
      workspace_path: typeof answer.workspace_path === 'string' ? answer.workspace_path : null,
    };
  } catch {
    return FALLBACK_BRIDGE_SNAPSHOT;
  }
}

export function bridgeStatusText(snapshot: BridgeStatusSnapshot | null): string {
  if (!snapshot) return 'Checking…';
  if (!snapshot.running) return 'Not running';
  const running = `Running on port ${snapshot.port ?? '?'}`;
  return snapshot.ready ? running : `${running} — waiting for a workspace`;
}

export const REMOTE_TOKEN_PLACEHOLDER = '<paste your token>';

/** The local configuration, or with a hosted address the remote one (token or the placeholder). */
export function agentConfigText(remote?: { url: string; token?: string | null }): string {
  const server: Record<string, unknown> = { command: 'npx', args: ['-y', 'morva-mcp'] };
  if (remote) {
    server.env = {
      TAVLIN_MCP_TRANSPORT: 'remote',
      TAVLIN_MCP_REMOTE_URL: remote.url,
      TAVLIN_MCP_REMOTE_TOKEN: remote.token || REMOTE_TOKEN_PLACEHOLDER,
    };
  }
  return JSON.stringify({ mcpServers: { morva: server } }, null, 2);
}

export type AgentClient = 'claude-desktop' | 'claude-code' | 'cursor';

export const AGENT_CLIENTS: { value: AgentClient; label: string; instruction: string }[] = [
  {
    value: 'claude-desktop',
    label: 'Claude Desktop',
    instruction: 'Add to ~/.config/Claude/claude_desktop_config.json, then restart Claude Desktop.',
  },
  { value: 'claude-code', label: 'Claude Code', instruction: "Add to your project's .mcp.json — or run `claude mcp add morva -- npx -y morva-mcp`." },
  { value: 'cursor', label: 'Cursor', instruction: 'Add under Cursor Settings → MCP servers.' },
];

export const LOCAL_BRIDGE_NOTE = ' While Morva is running, the agent reads this workspace through the local bridge automatically.';
