// A standard OpenID Connect provider that nobody on this project wrote (the oidc-provider
// package), on loopback for the sign-in tests: its own login and consent pages, PKCE, refresh
// tokens rotated at every use, revocation, and the options a real provider may differ in.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

import Provider from 'oidc-provider';

export interface OidcProviderOptions {
  clientId: string;
  /**
   * Whether the provider issues refresh tokens. The program asks for offline_access without
   * prompt=consent, so a provider that follows OpenID Connect Core's rule drops that scope
   * and issues none; one that issues them anyway decides so for its client.
   */
  refreshTokens: boolean;
  /** Whether the provider offers the (optional) revocation endpoint. */
  revocation: boolean;
  /** Lifetime of its ID tokens in seconds. */
  idTokenSeconds: number;
}

export interface OidcProvider {
  issuer: string;
  /** "METHOD /path" of every request, in order. */
  requests: string[];
  close(): Promise<void>;
}

export async function startOidcProvider(options: OidcProviderOptions): Promise<OidcProvider> {
  const server: Server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const issuer = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const provider = new Provider(issuer, {
    clients: [
      {
        client_id: options.clientId,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        redirect_uris: ['tavlin://oauth-callback'],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
      },
    ],
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    scopes: ['openid', 'offline_access', 'profile', 'email'],
    // The ID token carries the e-mail the program shows.
    conformIdTokenClaims: false,
    findAccount: (_ctx: unknown, sub: string) => ({
      accountId: sub,
      claims: () => ({ sub, email: `${sub}@example.org`, email_verified: true, name: sub }),
    }),
    features: { devInteractions: { enabled: true }, revocation: { enabled: options.revocation } },
    ...(options.refreshTokens
      ? { issueRefreshToken: (_ctx: unknown, client: { grantTypeAllowed(type: string): boolean }) => client.grantTypeAllowed('refresh_token') }
      : {}),
    ttl: { IdToken: options.idTokenSeconds, AccessToken: options.idTokenSeconds },
    cookies: { keys: ['morva-e2e-cookie-key'] },
  });
  const requests: string[] = [];
  provider.use(async (ctx, next) => {
    requests.push(`${ctx.method} ${ctx.path}`);
    await next();
  });
  server.on('request', provider.callback());
  return {
    issuer,
    requests,
    close: () => new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
