// The credentials the settings view keeps in the keyring: one field per credential, each
// reached only through its native commands (the value never touches browser storage).
export interface CredentialSpec {
  label: string;
  has: string;
  set: string;
  remove: string;
  /** The set command's argument key. */
  argument: 'key' | 'code';
  /** The noun of its notices. */
  noun: string;
  placeholder: string;
  description: string;
  question: string;
}

const ZOTERO_KEYS_PAGE = 'https://www.zotero.org/settings/keys';

export const ANTHROPIC_KEY: CredentialSpec = {
  label: 'Anthropic API key',
  has: 'has_api_key',
  set: 'set_api_key',
  remove: 'delete_api_key',
  argument: 'key',
  noun: 'API key',
  placeholder: 'sk-ant-...',
  description: 'Stored in the login keyring. Used to call Claude directly with your own Anthropic credit. Never sent to any other server.',
  question: 'Remove the stored Anthropic API key?',
};

export const ACCESS_CODE: CredentialSpec = {
  label: 'Access code',
  has: 'has_access_code',
  set: 'set_access_code',
  remove: 'delete_access_code',
  argument: 'code',
  noun: 'Access code',
  placeholder: 'Paste your access code',
  description: 'Stored in the login keyring. Used to authenticate against the hosted AI gateway. If your founder gave you a code, paste it here.',
  question: 'Remove the stored access code?',
};

export const ZOTERO_KEY: CredentialSpec = {
  label: 'Zotero API key',
  has: 'has_zotero_api_key',
  set: 'set_zotero_api_key',
  remove: 'delete_zotero_api_key',
  argument: 'key',
  noun: 'API key',
  placeholder: 'Paste your Zotero private key',
  description: `Stored in the login keyring. Used to import your Zotero library as Sources (your PDF highlights become source annotations). Create a key at ${ZOTERO_KEYS_PAGE}.`,
  question: 'Remove the stored Zotero API key?',
};

export const ZOTERO_USER_ID: CredentialSpec = {
  label: 'Zotero user ID',
  has: 'has_zotero_user_id',
  set: 'set_zotero_user_id',
  remove: 'delete_zotero_user_id',
  argument: 'key',
  noun: 'user ID',
  placeholder: 'Your numeric userID',
  description: `The number shown as "Your userID for use in API calls" on ${ZOTERO_KEYS_PAGE} (not your username). Needed alongside the API key to pull your library.`,
  question: 'Remove the stored Zotero user ID?',
};

export const UNPAYWALL_EMAIL: CredentialSpec = {
  label: 'Unpaywall email',
  has: 'has_unpaywall_email',
  set: 'set_unpaywall_email',
  remove: 'delete_unpaywall_email',
  argument: 'key',
  noun: 'email',
  placeholder: 'you@university.edu',
  description: "A contact email for Unpaywall's politeness pool (not a secret). Used by 'Find free full text' to look up open-access copies of a Source's DOI.",
  question: 'Remove the stored Unpaywall email?',
};

export const SAVED_MESSAGE = 'Stored securely in the login keyring.';
export const REMOVED_MESSAGE = 'Cleared from the login keyring.';
export const CREDENTIAL_NOTICE_MS = 4_000;
