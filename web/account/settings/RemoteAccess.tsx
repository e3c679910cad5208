// Remote access for hosted agents: personal access tokens for the hosted agent endpoint,
// created, listed and revoked through the hosted service. A new token is shown once and kept
// only in this view's memory.
import { Badge, Button, Group, Stack, Text, TextInput } from '@mantine/core';
import { useCallback, useEffect, useState } from 'react';

import { confirmAction } from '../../core';
import { CodeText } from '../../ui';
import { useAuthStore } from '../auth';
import { currentRouteClient, getSyncServerUrl, type AccessTokenSummary, type RouteClient } from '../sync/protocol';
import { agentConfigText } from './agentConfig';
import { CodeBlockWithCopy } from './CodeBlock';

const NO_SESSION = 'No sync session available — sign in again.';
const UNREACHABLE = 'Could not reach the sync server.';

/** A date in the system's local format; "never" for none, the raw text when it does not parse. */
export function tokenDate(value: string | null): string {
  if (value === null) return 'never';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toLocaleDateString();
}

export function tokenLine(token: AccessTokenSummary): string {
  const expiry = token.expires_at ? ` · expires ${tokenDate(token.expires_at)}` : '';
  return `Created ${tokenDate(token.created_at)} · last used ${tokenDate(token.last_used_at)}${expiry}`;
}

export interface TokenRoutes {
  client(): Promise<RouteClient | null>;
  baseUrl(): Promise<string>;
}

const defaultRoutes: TokenRoutes = { client: currentRouteClient, baseUrl: getSyncServerUrl };

export function RemoteAccess({ routes = defaultRoutes }: { routes?: TokenRoutes }) {
  const status = useAuthStore((s) => s.status);
  if (status !== 'signed-in') {
    return (
      <Text size="sm" c="var(--text-secondary)">
        Sign in to let cloud agents read your synced workspace without this computer running.
      </Text>
    );
  }
  return <TokenManager routes={routes} />;
}

function TokenManager({ routes }: { routes: TokenRoutes }) {
  const [agentUrl, setAgentUrl] = useState<string | null>(null);
  const [tokens, setTokens] = useState<AccessTokenSummary[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [created, setCreated] = useState<{ name: string; token: string } | null>(null);

  const load = useCallback(async () => {
    setListError(null);
    try {
      const client = await routes.client();
      if (!client) return setListError(NO_SESSION);
      const reply = await client.listTokens();
      if (!reply.ok) return setListError(`Could not load tokens (HTTP ${reply.status}).`);
      setTokens((await reply.json()).tokens);
    } catch {
      setListError(UNREACHABLE);
    }
  }, [routes]);

  useEffect(() => {
    void routes.baseUrl().then(
      (base) => setAgentUrl(`${base.replace(/\/+$/u, '')}/mcp`),
      () => {},
    );
    void load();
  }, [routes, load]);

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '' || creating) return;
    setCreateError(null);
    setCreating(true);
    try {
      const client = await routes.client();
      if (!client) return setCreateError(NO_SESSION);
      const reply = await client.createToken({ name: trimmed });
      if (!reply.ok) return setCreateError(`Could not create the token (HTTP ${reply.status}).`);
      const body = await reply.json();
      setName('');
      setCreated({ name: body.summary?.name ?? trimmed, token: body.token });
      void load();
    } catch {
      setCreateError(UNREACHABLE);
    } finally {
      setCreating(false);
    }
  };

  const revoke = async (token: AccessTokenSummary) => {
    if (!confirmAction(`Revoke "${token.name}"? Agents using it lose access immediately.`)) return;
    try {
      const client = await routes.client();
      if (!client) return;
      await client.deleteToken(token.id);
      await load();
    } catch {
      // A failed revoke shows nothing; the list stays as it was.
    }
  };

  return (
    <Stack gap={8} data-testid="token-manager">
      <Text size="sm" c="var(--text-secondary)">
        {`Cloud agents authenticate to ${agentUrl ?? 'the hosted MCP'} with a personal access token. Tokens act as you, read-only, and can be revoked here any time.`}
      </Text>
      {created ? (
        <Stack gap={6}>
          <Text size="sm">{`Token “${created.name}” created. It is shown once — copy it (or the ready-made config below) now.`}</Text>
          <CodeBlockWithCopy text={created.token} label="Copy token" />
          {agentUrl && <CodeBlockWithCopy text={agentConfigText({ url: agentUrl, token: created.token })} label="Copy config" />}
          <Group>
            <Button size="xs" onClick={() => setCreated(null)}>
              Done
            </Button>
          </Group>
        </Stack>
      ) : (
        <Stack gap={6}>
          <Group gap={8} wrap="nowrap">
            <TextInput
              size="xs"
              style={{ flex: 1 }}
              aria-label="Token name"
              placeholder="Token name (e.g. Claude Desktop)"
              value={name}
              onChange={(event) => setName(event.currentTarget.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void create();
              }}
            />
            <Button size="xs" onClick={() => void create()} disabled={name.trim() === '' || creating}>
              Create token
            </Button>
          </Group>
          {createError && (
            <Text size="xs" c="red">
              {createError}
            </Text>
          )}
          {agentUrl && <CodeBlockWithCopy text={agentConfigText({ url: agentUrl })} label="Copy config" />}
        </Stack>
      )}
      {listError ? (
        <Text size="sm" c="red">
          {listError}
        </Text>
      ) : tokens === null ? (
        <Text size="sm" c="var(--text-tertiary)">
          Loading tokens…
        </Text>
      ) : tokens.length === 0 ? (
        <Text size="sm" c="var(--text-tertiary)">
          No tokens yet.
        </Text>
      ) : (
        tokens.map((token) => (
          <Group key={token.id} justify="space-between" wrap="nowrap" style={{ opacity: token.revoked_at ? 0.5 : 1 }} data-testid="token-row">
            <Stack gap={0} style={{ minWidth: 0 }}>
              <Group gap={6}>
                <Text size="sm" fw={700}>
                  {token.name}
                </Text>
                <CodeText>{`${token.token_prefix}…`}</CodeText>
                {token.revoked_at && (
                  <Badge size="xs" color="gray">
                    Revoked
                  </Badge>
                )}
              </Group>
              <Text size="xs" c="var(--text-tertiary)">
                {tokenLine(token)}
              </Text>
            </Stack>
            {!token.revoked_at && (
              <Button size="xs" variant="subtle" color="red" onClick={() => void revoke(token)}>
                Revoke
              </Button>
            )}
          </Group>
        ))
      )}
    </Stack>
  );
}
