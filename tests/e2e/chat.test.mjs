// The chat road in the real window: a wallet made from the chat pillar's
// gate, funded on anvil (test tokens, gas, a credit deposit), signed in at the
// gateway, paired with the chat service; then a message typed and sent, the
// answer streamed from the gateway and painted, the rows in the database file
// the SQL facility wrote, and the exchange pushed to the chat service.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from '../support/harness.mjs';
import { startFakeChatService } from '../support/fake-chat-service.mjs';
import { e2eTest, startConsole } from './harness.mjs';
import { MODEL, fundedChain, roadGateway } from './peers.mjs';
import { click, sendMessage, textOf } from './page.mjs';

const Database = createRequire(new URL('../../web/package.json', import.meta.url))('better-sqlite3');

const MINTED = 10n ** 21n;
const DEPOSIT = 10n ** 20n;

/** The database files the program keeps under the test's data folder. */
function databaseFiles(dir, name) {
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(folder, entry.name));
      else if (entry.name === name) found.push(join(folder, entry.name));
    }
  };
  walk(dir);
  return found;
}

e2eTest('chat: create, fund, sign in, pair, send, stream; the rows are stored and synced', async (t) => {
  const chain = await fundedChain(t);
  let deposited = 0n;
  const gateway = await roadGateway(t, { chain, credit: () => deposited.toString() });
  const chat = await startFakeChatService();
  t.after(() => chat.close());
  const app = await startConsole(t, { gateway: gateway.url, chat: chat.url, env: { VELMORA_RPC_URL: chain.chain.url } });
  await app.ready();

  // The gate offers a new wallet; making one signs it in at the gateway.
  await waitFor(() => app.eval("return !!document.querySelector('.chat-gate-primary');"), { what: 'the wallet gate' });
  await click(app, '.chat-gate-primary');
  await waitFor(() => app.eval("return !!document.querySelector('textarea[aria-label=\"Message\"]');"),
    { what: 'the composer', timeout: 30000 });
  const status = await app.invoke('wallet_status');
  assert.equal(status.ok?.hasKey, true, JSON.stringify(status));
  const address = status.ok.address;
  assert.ok(gateway.requests.includes('POST /v1/auth/wallet'), JSON.stringify(gateway.requests));

  // Tokens and gas on chain, then a deposit of credit through the page's own commands.
  await chain.fund(address, MINTED);
  for (const [cmd, amount] of [['chain_approve', DEPOSIT], ['chain_deposit', DEPOSIT]]) {
    const sent = await app.invoke(cmd, { amountWeiDecimal: amount.toString(), confirmMainnet: true });
    assert.ok(sent.ok?.txHash, `${cmd}: ${JSON.stringify(sent)}`);
    const receipt = await chain.chain.provider.waitForTransaction(sent.ok.txHash);
    assert.equal(receipt.status, 1, cmd);
  }
  deposited = await chain.account.credit(address);
  assert.equal(deposited, DEPOSIT);
  assert.deepEqual(await app.invoke('chain_token_balance'), { ok: { wei: (MINTED - DEPOSIT).toString() } });

  // Paired with the chat service the way the account card pairs.
  const paired = await app.invoke('account_pair', { chatBaseUrl: app.urls.chat });
  assert.equal(paired.ok?.userId, 'user-7', JSON.stringify(paired));

  // The balance read at sign-in was zero; a reload reads the funded wallet afresh.
  await app.eval('location.reload(); return true;');
  await app.ready();
  await sendMessage(app, 'Say hello');
  await waitFor(async () => (await textOf(app, '.chat-row[data-role="assistant"]')).includes('Hello there.'),
    { what: 'the streamed answer', timeout: 30000 });
  assert.equal(gateway.chats.length, 1);
  assert.equal(gateway.chats[0].model, MODEL);
  assert.deepEqual(gateway.chats[0].messages.at(-1), { role: 'user', content: 'Say hello' });
  assert.match(gateway.chatCookies[0] ?? '', /^velm_session=/, 'the stream goes out under the session of the sign-in');

  // The rows, in the file the SQL facility writes.
  const conversationId = await waitFor(() => {
    const [file] = databaseFiles(app.dir, 'velmora-desktop.db');
    if (!file) return null;
    const db = new Database(file, { readonly: true });
    try {
      const rows = db.prepare('SELECT conversation_id, role, content, cost_wei_estimated FROM chat_messages ORDER BY created_at, rowid').all();
      const done = rows.length === 2 && rows[1].content === 'Hello there.' && rows[1].cost_wei_estimated !== null;
      const owners = db.prepare('SELECT user_id FROM chat_conversations').all().map((r) => r.user_id);
      return done && { rows, owners };
    } finally {
      db.close();
    }
  }, { what: 'the stored exchange', timeout: 15000 }).then(({ rows, owners }) => {
    // Paired before the conversation began, it belongs to the paired user.
    assert.deepEqual(owners, ['user-7']);
    assert.deepEqual(rows.map((r) => [r.role, r.content]), [['user', 'Say hello'], ['assistant', 'Hello there.']]);
    assert.equal(rows[0].conversation_id, rows[1].conversation_id);
    return rows[0].conversation_id;
  });

  // The store's sync sends the exchange to the chat service from app://.
  const remote = await waitFor(() => {
    const conversation = chat.conversation(conversationId);
    return conversation?.messages.length === 2 && conversation.messages.at(-1).content === 'Hello there.' && conversation;
  }, { what: 'the exchange at the chat service', timeout: 20000 });
  assert.deepEqual(remote.messages.map((m) => [m.role, m.content]), [['user', 'Say hello'], ['assistant', 'Hello there.']]);
  // The pairing was the native side's; the history requests are the page's, admitted by CORS.
  const pushed = chat.requests.filter((r) => r.method === 'POST' && !r.path.startsWith('/api/desktop/'));
  assert.ok(pushed.length > 0, JSON.stringify(chat.requests.map((r) => `${r.method} ${r.path}`)));
  for (const r of pushed) {
    assert.match(r.headers.origin ?? '', /^app:\/\//, r.path);
    assert.equal(r.headers.authorization, 'Bearer chat-token-1', r.path);
  }
});
