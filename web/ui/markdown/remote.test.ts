import { describe, expect, it } from 'vitest';

import { isRemoteUrl } from './remote';

describe('isRemoteUrl', () => {
  const app = 'tavlin-app://localhost/index.html';
  it.each([
    ['https://attacker.example/?q=text', true],
    ['//cdn.example/x.png', false], // resolves into the app's own scheme, which never leaves the machine
    ['http:attacker.example/img', true],
    ['HTTP:\\\\attacker.example\\img', true],
    ['  https://a.example/x ', true],
    ['ftp://a.example/x', true],
    ['file:///home/writer/x.png', true],
    ['wss://a.example/', true],
    ['images/x.png', false],
    ['/assets/logo.svg', false],
    ['tavlin-app://localhost/assets/a.png', false],
    ['data:image/png;base64,AAAA', false],
    ['blob:tavlin-app://localhost/123', false],
    ['http://[bad', true],
  ])('%s from the app page: remote %s', (url, remote) => {
    expect(isRemoteUrl(url, app)).toBe(remote);
  });
  it('from a page served over http, a protocol-relative or other-host address is remote; the page\'s own host and a same-scheme relative spelling are not', () => {
    const dev = 'http://localhost:5173/';
    const cases = ['//cdn.example/x.png', 'https:cdn.example/x', 'http:cdn.example/x', '/x.png', 'http://localhost:5173/y'];
    expect(cases.map((url) => isRemoteUrl(url, dev))).toEqual([true, true, false, false, false]);
  });
});
