import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import * as commands from '../src/bridge/commands';
import { readChatStreamEvent, type ChatStreamEvent } from '../src/bridge/events';
import { commandError, creditInfo } from '../../tests/support/console-records.mjs';
import { installFakeNative } from './support/fakeNative';

let fake: ReturnType<typeof installFakeNative>;

beforeEach(() => {
  fake = installFakeNative();
});

afterEach(() => fake.uninstall());

const CONFIG = { ollamaUrl: 'http://127.0.0.1:11434', models: ['llama3.2'], stakeVelmDecimal: '100', autoFaucet: true };
const CHANNEL = expect.stringMatching(/^__CHANNEL__:\d+$/);

// Each wrapper, the command it names and exactly the arguments it sends: the
// native side reads arguments by key, and the gateway commands must never get
// a base URL, auth kind or token from the console.
const wrappers: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['gatewayGetStatus', () => commands.gatewayGetStatus(), 'gateway_get_status', {}],
  ['gatewayGetNetworkEconomics', () => commands.gatewayGetNetworkEconomics(), 'gateway_get_network_economics', {}],
  ['gatewayGetNodes', () => commands.gatewayGetNodes(), 'gateway_get_nodes', {}],
  ['gatewayGetModels', () => commands.gatewayGetModels(), 'gateway_get_models', {}],
  ['gatewayGetRecentJobs', () => commands.gatewayGetRecentJobs(20), 'gateway_get_recent_jobs', { limit: 20 }],
  ['gatewayGetMyJobs', () => commands.gatewayGetMyJobs(50), 'gateway_get_my_jobs', { limit: 50 }],
  ['gatewayGetJob', () => commands.gatewayGetJob('job_1'), 'gateway_get_job', { id: 'job_1' }],
  ['gatewayGetJobDispute', () => commands.gatewayGetJobDispute('job_1'), 'gateway_get_job_dispute', { jobId: 'job_1' }],
  [
    'gatewayGetArbitrationCase',
    () => commands.gatewayGetArbitrationCase('job_1'),
    'gateway_get_arbitration_case',
    { jobId: 'job_1' },
  ],
  ['gatewayGetUsage', () => commands.gatewayGetUsage(), 'gateway_get_usage', {}],
  ['gatewayGetCreditInfo', () => commands.gatewayGetCreditInfo(), 'gateway_get_credit_info', {}],
  ['gatewayGetSessionStatus', () => commands.gatewayGetSessionStatus(), 'gateway_get_session_status', {}],
  ['gatewayGetOperatorOverview', () => commands.gatewayGetOperatorOverview(), 'gateway_get_operator_overview', {}],
  ['gatewayRequestFaucet', () => commands.gatewayRequestFaucet('0xabc'), 'gateway_request_faucet', { address: '0xabc' }],
  ['streamChat', () => commands.streamChat('{"model":"m"}', () => {}), 'gateway_chat_stream', {
    bodyJson: '{"model":"m"}',
    channel: CHANNEL,
  }],
  ['walletStatus', () => commands.walletStatus(), 'wallet_status', {}],
  ['walletGenerateKey', () => commands.walletGenerateKey(), 'wallet_generate_key', {}],
  ['walletImportKey', () => commands.walletImportKey('0x01'), 'wallet_import_key', { hex: '0x01' }],
  ['walletSignIn', () => commands.walletSignIn(), 'wallet_sign_in', {}],
  ['walletSessionInfo', () => commands.walletSessionInfo(), 'wallet_session_info', {}],
  ['walletSignSpendingCap', () => commands.walletSignSpendingCap('5000', 24), 'wallet_sign_spending_cap', {
    maxSpendWeiDecimalString: '5000',
    durationHours: 24,
  }],
  ['chainInfo', () => commands.chainInfo(), 'chain_info', {}],
  ['chainTokenBalance', () => commands.chainTokenBalance(), 'chain_token_balance', {}],
  ['chainApprove', () => commands.chainApprove('10', true), 'chain_approve', {
    amountWeiDecimal: '10',
    confirmMainnet: true,
  }],
  ['chainDeposit', () => commands.chainDeposit('10', true), 'chain_deposit', {
    amountWeiDecimal: '10',
    confirmMainnet: true,
  }],
  ['chainWithdrawableAt', () => commands.chainWithdrawableAt(), 'chain_withdrawable_at', {}],
  ['chainInitiateWithdrawal', () => commands.chainInitiateWithdrawal('10', true), 'chain_initiate_withdrawal', {
    amountWeiDecimal: '10',
    confirmMainnet: true,
  }],
  ['chainCompleteWithdrawal', () => commands.chainCompleteWithdrawal(true), 'chain_complete_withdrawal', {
    confirmMainnet: true,
  }],
  ['chainTxStatus', () => commands.chainTxStatus('0xfeed'), 'chain_tx_status', { txHash: '0xfeed' }],
  ['accountStatus', () => commands.accountStatus(), 'account_status', {}],
  ['accountPair', () => commands.accountPair('https://chat.test'), 'account_pair', { chatBaseUrl: 'https://chat.test' }],
  ['accountSignOut', () => commands.accountSignOut(), 'account_sign_out', {}],
  ['accountSessionToken', () => commands.accountSessionToken(), 'account_session_token', {}],
  [
    'accountPairBrowserStart',
    () => commands.accountPairBrowserStart('https://chat.test'),
    'account_pair_browser_start',
    { chatBaseUrl: 'https://chat.test' },
  ],
  [
    'accountPairOpenBrowser',
    () => commands.accountPairOpenBrowser('https://chat.test/pair?code=X'),
    'account_pair_open_browser',
    { url: 'https://chat.test/pair?code=X' },
  ],
  [
    'accountPairBrowserPoll',
    () => commands.accountPairBrowserPoll('https://chat.test', 'ABCD'),
    'account_pair_browser_poll',
    { chatBaseUrl: 'https://chat.test', code: 'ABCD' },
  ],
  ['ollamaPreflight', () => commands.ollamaPreflight('http://o'), 'ollama_preflight', { ollamaUrl: 'http://o' }],
  ['ollamaModels', () => commands.ollamaModels('http://o'), 'ollama_models', { ollamaUrl: 'http://o' }],
  ['nodeConfigGet', () => commands.nodeConfigGet(), 'node_config_get', {}],
  ['nodeConfigSave', () => commands.nodeConfigSave(CONFIG), 'node_config_save', { config: CONFIG }],
  ['nodeStatus', () => commands.nodeStatus(), 'node_status', {}],
  ['startNode', () => commands.startNode(CONFIG, () => {}), 'node_start', { config: CONFIG, channel: CHANNEL }],
  ['nodeStop', () => commands.nodeStop(null), 'node_stop', { force: null }],
  ['nodeStop forced', () => commands.nodeStop(true), 'node_stop', { force: true }],
  ['nodeLogsTail', () => commands.nodeLogsTail(400), 'node_logs_tail', { n: 400 }],
  ['updaterCheck', () => commands.updaterCheck(), 'updater_check', {}],
  ['updaterInstall', () => commands.updaterInstall(), 'updater_install', {}],
  ['captureInstallGlobalHotkey', () => commands.captureInstallGlobalHotkey(), 'capture_install_global_hotkey', {}],
  ['captureClose', () => commands.captureClose(), 'capture_close', {}],
  ['smokeReady', () => commands.smokeReady(), 'smoke_ready', {}],
  ['appVersion', () => commands.appVersion(), 'plugin:app|version', {}],
  ['sqlLoad', () => commands.sqlLoad('sqlite:velmora-desktop.db'), 'plugin:sql|load', {
    db: 'sqlite:velmora-desktop.db',
  }],
  ['sqlExecute', () => commands.sqlExecute('d', 'DELETE FROM t WHERE id = $1', [1]), 'plugin:sql|execute', {
    db: 'd',
    query: 'DELETE FROM t WHERE id = $1',
    values: [1],
  }],
  ['sqlSelect', () => commands.sqlSelect('d', 'SELECT 1', []), 'plugin:sql|select', {
    db: 'd',
    query: 'SELECT 1',
    values: [],
  }],
  ['sqlClose', () => commands.sqlClose('d'), 'plugin:sql|close', { db: 'd' }],
  ['checkForUpdate', () => commands.checkForUpdate(), 'plugin:updater|check', {}],
  ['downloadAndInstallUpdate', () => commands.downloadAndInstallUpdate(7), 'plugin:updater|download_and_install', {
    onEvent: CHANNEL,
    rid: 7,
  }],
  ['downloadUpdate', () => commands.downloadUpdate(7), 'plugin:updater|download', { onEvent: CHANNEL, rid: 7 }],
  ['installUpdate', () => commands.installUpdate(7, 8), 'plugin:updater|install', { updateRid: 7, bytesRid: 8 }],
  ['restartApp', () => commands.restartApp(), 'plugin:process|restart', {}],
];

describe('command wrappers', () => {
  it.each(wrappers)('%s invokes %s with exactly its keys', async (_name, call, cmd, args) => {
    fake.reply(cmd, null);
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it.each([
    ['chainApprove', () => commands.chainApprove('10', false), 'chain_approve'],
    ['chainDeposit', () => commands.chainDeposit('10', false), 'chain_deposit'],
    ['chainInitiateWithdrawal', () => commands.chainInitiateWithdrawal('10', false), 'chain_initiate_withdrawal'],
    ['chainCompleteWithdrawal', () => commands.chainCompleteWithdrawal(false), 'chain_complete_withdrawal'],
  ])('%s leaves the mainnet guard armed unless the caller confirmed', async (_name, call, cmd) => {
    fake.reply(cmd, { txHash: '0x1' });
    await call();
    expect(fake.callsOf(cmd)[0].confirmMainnet).toBe(false);
  });

  it('passes a rejection through unchanged', async () => {
    const rejection = commandError('unauthorized', 'no wallet key — create or import one first');
    fake.reject('chain_info', rejection);
    await expect(commands.chainInfo()).rejects.toEqual(rejection);
  });

  it('passes a reply through unchanged', async () => {
    fake.reply('gateway_get_credit_info', creditInfo({ chainId: 42161 }));
    await expect(commands.gatewayGetCreditInfo()).resolves.toEqual(creditInfo({ chainId: 42161 }));
  });
});

describe('update handle', () => {
  it('holds the offered update by its resource id and closes it through the shell', async () => {
    fake.reply('plugin:updater|check', {
      rid: 3,
      currentVersion: '0.3.5',
      version: '0.4.0',
      date: null,
      body: 'notes',
      rawJson: { version: '0.4.0' },
    });
    fake.reply('plugin:resources|close', null);
    const update = await commands.checkForUpdate();
    expect(update).toMatchObject({ rid: 3, version: '0.4.0', currentVersion: '0.3.5', body: 'notes', date: null });
    await update!.close();
    expect(fake.callsOf('plugin:resources|close')).toEqual([{ rid: 3 }]);
  });

  it('is null when no update is offered', async () => {
    fake.reply('plugin:updater|check', null);
    await expect(commands.checkForUpdate()).resolves.toBeNull();
  });
});

describe('readChatStreamEvent', () => {
  it.each<[string, unknown, ChatStreamEvent | null]>([
    ['a delta', { event: 'delta', content: 'hi' }, { event: 'delta', content: 'hi' }],
    ['a delta as JSON text', '{"event":"delta","content":"hi"}', { event: 'delta', content: 'hi' }],
    ['a delta without text content', { event: 'delta', content: 5 }, null],
    ['an error', { event: 'error', message: 'boom' }, { event: 'error', message: 'boom' }],
    ['an error without a text message', { event: 'error' }, null],
    ['done without a reason', { event: 'done' }, { event: 'done', finishReason: null }],
    ['done', { event: 'done', finishReason: 'stop' }, { event: 'done', finishReason: 'stop' }],
    [
      'a first frame missing members',
      { event: 'first_frame', jobId: 'j1' },
      { event: 'first_frame', jobId: 'j1', quotaTier: null, quotaRemainingJobs: null, quotaRemainingTokens: null },
    ],
    ['an unknown event', { event: 'ping' }, null],
    ['an untagged object', { content: 'hi' }, null],
    ['a text that is not JSON', 'data: {', null],
    ['a JSON text of a non-object', '"delta"', null],
    ['null', null, null],
  ])('reads %s', (_name, raw, expected) => {
    expect(readChatStreamEvent(raw)).toEqual(expected);
  });
});

describe('streamChat', () => {
  it('hands events over in index order, drops unreadable ones and resolves with the command', async () => {
    fake.on('gateway_chat_stream', async (_args, call) => {
      const channel = call.channel();
      await channel.deliver(2, { event: 'delta', content: 'c' });
      await channel.deliver(0, { event: 'delta', content: 'a' });
      await channel.end(4);
      await channel.deliver(3, { event: 'ping' });
      await channel.deliver(1, '{"event":"delta","content":"b"}');
      return null;
    });
    const events: ChatStreamEvent[] = [];
    await expect(commands.streamChat('{}', (e) => events.push(e))).resolves.toBeUndefined();
    expect(events).toEqual([
      { event: 'delta', content: 'a' },
      { event: 'delta', content: 'b' },
      { event: 'delta', content: 'c' },
    ]);
  });

  it('rejects after the events already delivered', async () => {
    const rejection = commandError('in_stream_error', 'node dropped the job');
    fake.on('gateway_chat_stream', async (_args, call) => {
      const channel = call.channel();
      await channel.send({ event: 'delta', content: 'Hel' });
      await channel.send({ event: 'delta', content: 'lo' });
      await channel.send({ event: 'error', message: 'node dropped the job' });
      throw rejection;
    });
    const events: ChatStreamEvent[] = [];
    await expect(commands.streamChat('{}', (e) => events.push(e))).rejects.toEqual(rejection);
    expect(events).toEqual([
      { event: 'delta', content: 'Hel' },
      { event: 'delta', content: 'lo' },
      { event: 'error', message: 'node dropped the job' },
    ]);
  });
});

describe('startNode', () => {
  it('keeps handing over the node events after the reply', async () => {
    let channel: ReturnType<typeof fake.channel> | undefined;
    fake.on('node_start', (_args, call) => {
      channel = call.channel();
      return { started: true };
    });
    const events: unknown[] = [];
    await expect(commands.startNode(CONFIG, (m) => events.push(m))).resolves.toEqual({ started: true });
    await channel!.send({ kind: 'milestone', name: 'ready' });
    await channel!.send({ kind: 'exited', exitCode: null });
    expect(events).toEqual([
      { kind: 'milestone', name: 'ready' },
      { kind: 'exited', exitCode: null },
    ]);
  });
});
