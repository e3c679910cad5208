// The desktop's default browser in the sign-in tests: opens the address it is given, follows
// the redirects with the cookies the pages set, fills and sends the forms of a provider's login
// and consent pages (any login name, as a writer types it), and hands the tavlin:// address the
// provider finally sends it to to the program, which forwards it to the running one.
//   node standInBrowser.mjs <app binary> <login> <address>
import { spawn } from 'node:child_process';

const [app, login, start] = process.argv.slice(2);
const cookies = new Map();

function remember(response) {
  for (const line of response.headers.getSetCookie?.() ?? []) {
    const [pair, ...attributes] = line.split(';');
    const at = pair.indexOf('=');
    const name = pair.slice(0, at).trim();
    const value = pair.slice(at + 1).trim();
    const gone = attributes.some((a) => /^\s*max-age=0\s*$/iu.test(a) || /^\s*expires=Thu, 01 Jan 1970/iu.test(a));
    if (gone || value === '') cookies.delete(name);
    else cookies.set(name, value);
  }
}

async function request(url, init = {}) {
  const headers = { ...(init.headers ?? {}), cookie: [...cookies].map(([k, v]) => `${k}=${v}`).join('; ') };
  const response = await fetch(url, { ...init, headers, redirect: 'manual' });
  remember(response);
  return response;
}

// The first form of a page with its fields: hidden ones keep their values, the login name goes
// into a text field and any password field gets one.
function readForm(html, base) {
  const form = /<form\b([^>]*)>([\s\S]*?)<\/form>/iu.exec(html);
  if (!form) return null;
  const attribute = (tag, name) => new RegExp(`\\b${name}\\s*=\\s*"([^"]*)"`, 'iu').exec(tag)?.[1];
  const action = new URL(attribute(form[1], 'action') ?? base, base).href;
  const fields = new URLSearchParams();
  for (const input of form[2].match(/<input\b[^>]*>/giu) ?? []) {
    const name = attribute(input, 'name');
    if (!name) continue;
    const type = (attribute(input, 'type') ?? 'text').toLowerCase();
    if (type === 'password') fields.set(name, 'a writer types a password');
    else if (type === 'text' || type === 'email') fields.set(name, login);
    else fields.set(name, attribute(input, 'value') ?? '');
  }
  return { action, fields };
}

let url = start;
for (let step = 0; step < 20; step += 1) {
  if (url.startsWith('tavlin:')) {
    const child = spawn(app, ['--single-instance', url], { stdio: 'inherit' });
    child.on('exit', (code) => process.exit(code ?? 1));
    break;
  }
  let response = await request(url);
  if (response.status === 200 && (response.headers.get('content-type') ?? '').includes('html')) {
    const form = readForm(await response.text(), url);
    if (!form) throw new Error(`stand-in browser: a page without a form at ${url}`);
    console.log(`stand-in browser: sending the form of ${new URL(url).pathname}`);
    response = await request(form.action, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: form.fields.toString(),
    });
  }
  const location = response.headers.get('location');
  if (!location) throw new Error(`stand-in browser: ${response.status} without a redirect at ${url}: ${await response.text()}`);
  url = new URL(location, url).href;
  if (step === 19) throw new Error('stand-in browser: too many redirects');
}
