// The configure-time check of the updater settings (cmake/UpdaterSettings.cmake),
// run as a CMake script so that no whole configure is needed per case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'cmake', 'UpdaterSettings.cmake');
const ENDPOINT = 'https://updates.velmora.ai/desktop/latest.json';
const PUBKEY =
  'dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkFBQ0NGOUYyMEIzMzk2MwpSV1JqT2JNZ244K3N1cXNWSnJKcUczN1BTSS9q' +
  'U2FkQnBMaTUzK2ExR0xwZkowY2tXM3pEVWVScAo=';

test('the build accepts only an https manifest URL and a 152-character key', async (t) => {
  const endpointError = /VELMORA_UPDATE_ENDPOINT must be an https URL whose path is \/desktop\/latest\.json/;
  const pubkeyError = /VELMORA_UPDATE_PUBKEY must be the Base64 text of a minisign public-key file, 152 characters/;
  const cases = [
    { name: 'the defaults', endpoint: ENDPOINT, pubkey: PUBKEY, error: null },
    { name: 'a loopback host with a port', endpoint: 'https://127.0.0.1:8443/desktop/latest.json', pubkey: PUBKEY, error: null },
    { name: 'plain http', endpoint: 'http://updates.velmora.ai/desktop/latest.json', pubkey: PUBKEY, error: endpointError },
    { name: 'another path', endpoint: 'https://updates.velmora.ai/latest.json', pubkey: PUBKEY, error: endpointError },
    { name: 'a query after the path', endpoint: `${ENDPOINT}?channel=beta`, pubkey: PUBKEY, error: endpointError },
    { name: 'a user part', endpoint: 'https://me@updates.velmora.ai/desktop/latest.json', pubkey: PUBKEY, error: endpointError },
    { name: 'no endpoint', endpoint: '', pubkey: PUBKEY, error: endpointError },
    { name: 'a short key', endpoint: ENDPOINT, pubkey: PUBKEY.slice(1), error: pubkeyError },
    { name: 'the bare key line', endpoint: ENDPOINT, pubkey: 'RWRjObMgn8+suqsVJrJqG37PSI/jSadBpLi53+a1GLpfJ0ckW3zDUeRp', error: pubkeyError },
    { name: 'a key with a space', endpoint: ENDPOINT, pubkey: `${PUBKEY.slice(0, 100)} ${PUBKEY.slice(101)}`, error: pubkeyError },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = spawnSync('cmake', [`-DENDPOINT=${c.endpoint}`, `-DPUBKEY=${c.pubkey}`, '-P', SCRIPT], {
        encoding: 'utf8',
      });
      if (c.error) {
        assert.notEqual(result.status, 0);
        assert.match(result.stderr.replace(/\s+/g, ' '), c.error);
      } else {
        assert.equal(result.status, 0, result.stderr);
      }
    });
  }
});
