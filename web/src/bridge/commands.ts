import { Channel, invoke, Resource } from './ipc';
import { readChatStreamEvent, type ChatStreamEvent } from './events';
import type {
  AccountStatus,
  BrowserPairPoll,
  BrowserPairStart,
  ChainInfo,
  CreditInfo,
  DisputeView,
  Economics,
  FaucetResult,
  Job,
  JobListItem,
  ModelEntry,
  NetworkStatus,
  NodeStartConfig,
  OperatorOverview,
  PairResult,
  RecentJob,
  SessionInfo,
  SessionStatusResponse,
  SignInResult,
  SpendingCapSessionResponse,
  StandardCaseView,
  TxHashReply,
  TxStatus,
  UpdateCheckReply,
  UpdateMetadata,
  UsageSummary,
  VelmoraNode,
  WalletAddress,
  WalletStatus,
} from './records';

// One thin wrapper per command, with fixed argument keys: the native side reads
// its arguments by key, so a key spelt differently here is an argument missing
// there. Wrappers hold no state and add no handling: a rejection reaches the
// caller unchanged.
//
// The gateway wrappers take no base URL, auth kind or token. Without them the
// native side uses its current gateway client and its own sign-in with the
// stored session, the only road on which credentials are ever sent.

// Gateway

export const gatewayGetStatus = () => invoke<NetworkStatus>('gateway_get_status');
export const gatewayGetNetworkEconomics = () => invoke<Economics>('gateway_get_network_economics');
export const gatewayGetNodes = () => invoke<VelmoraNode[]>('gateway_get_nodes');
export const gatewayGetModels = () => invoke<ModelEntry[]>('gateway_get_models');
export const gatewayGetRecentJobs = (limit: number) => invoke<RecentJob[]>('gateway_get_recent_jobs', { limit });
export const gatewayGetMyJobs = (limit: number) => invoke<JobListItem[]>('gateway_get_my_jobs', { limit });
export const gatewayGetJob = (id: string) => invoke<Job>('gateway_get_job', { id });
export const gatewayGetJobDispute = (jobId: string) => invoke<DisputeView>('gateway_get_job_dispute', { jobId });
export const gatewayGetArbitrationCase = (jobId: string) =>
  invoke<StandardCaseView>('gateway_get_arbitration_case', { jobId });
export const gatewayGetUsage = () => invoke<UsageSummary>('gateway_get_usage');
export const gatewayGetCreditInfo = () => invoke<CreditInfo>('gateway_get_credit_info');
export const gatewayGetSessionStatus = () => invoke<SessionStatusResponse>('gateway_get_session_status');
export const gatewayGetOperatorOverview = () => invoke<OperatorOverview>('gateway_get_operator_overview');
export const gatewayRequestFaucet = (address: string) => invoke<FaucetResult>('gateway_request_faucet', { address });

/**
 * Runs one chat completion. `bodyJson` is the JSON text of the request; each
 * readable channel message reaches `onEvent`, unreadable ones are dropped.
 * Resolves when the command answers. A rejection can follow events already
 * delivered: callers treat it as the end of the stream.
 */
export async function streamChat(bodyJson: string, onEvent: (event: ChatStreamEvent) => void): Promise<void> {
  const channel = new Channel<unknown>((message) => {
    const event = readChatStreamEvent(message);
    if (event) onEvent(event);
  });
  await invoke('gateway_chat_stream', { bodyJson, channel });
}

// Wallet

export const walletStatus = () => invoke<WalletStatus>('wallet_status');
export const walletGenerateKey = () => invoke<WalletAddress>('wallet_generate_key');
export const walletImportKey = (hex: string) => invoke<WalletAddress>('wallet_import_key', { hex });
export const walletSignIn = () => invoke<SignInResult>('wallet_sign_in');
export const walletSessionInfo = () => invoke<SessionInfo>('wallet_session_info');
export const walletSignSpendingCap = (maxSpendWeiDecimalString: string, durationHours: number) =>
  invoke<SpendingCapSessionResponse>('wallet_sign_spending_cap', { maxSpendWeiDecimalString, durationHours });

// Chain. The spends carry `confirmMainnet` as the caller gives it: true only
// once the user has confirmed the chain, the action and the amount, so the
// native side's mainnet guard still refuses a spend nobody confirmed.

export const chainInfo = () => invoke<ChainInfo>('chain_info');
export const chainTokenBalance = () => invoke<{ wei: string }>('chain_token_balance');
export const chainApprove = (amountWeiDecimal: string, confirmMainnet: boolean) =>
  invoke<TxHashReply>('chain_approve', { amountWeiDecimal, confirmMainnet });
export const chainDeposit = (amountWeiDecimal: string, confirmMainnet: boolean) =>
  invoke<TxHashReply>('chain_deposit', { amountWeiDecimal, confirmMainnet });
export const chainWithdrawableAt = () => invoke<{ unixSeconds: number | null }>('chain_withdrawable_at');
export const chainInitiateWithdrawal = (amountWeiDecimal: string, confirmMainnet: boolean) =>
  invoke<TxHashReply>('chain_initiate_withdrawal', { amountWeiDecimal, confirmMainnet });
export const chainCompleteWithdrawal = (confirmMainnet: boolean) =>
  invoke<TxHashReply>('chain_complete_withdrawal', { confirmMainnet });
export const chainTxStatus = (txHash: string) => invoke<TxStatus>('chain_tx_status', { txHash });

// Account pairing with the chat service

export const accountStatus = () => invoke<AccountStatus>('account_status');
export const accountPair = (chatBaseUrl: string) => invoke<PairResult>('account_pair', { chatBaseUrl });
export const accountSignOut = () => invoke<{ ok: boolean }>('account_sign_out');
export const accountSessionToken = () => invoke<{ token?: string | null }>('account_session_token');
export const accountPairBrowserStart = (chatBaseUrl: string) =>
  invoke<BrowserPairStart>('account_pair_browser_start', { chatBaseUrl });
export const accountPairOpenBrowser = (url: string) => invoke<{ ok: boolean }>('account_pair_open_browser', { url });
export const accountPairBrowserPoll = (chatBaseUrl: string, code: string) =>
  invoke<BrowserPairPoll>('account_pair_browser_poll', { chatBaseUrl, code });

// Ollama and the node. Their replies are read tolerantly by the node views,
// so they stay `unknown` here; their rejections are plain texts.

export const ollamaPreflight = (ollamaUrl: string) => invoke<unknown>('ollama_preflight', { ollamaUrl });
export const ollamaModels = (ollamaUrl: string) => invoke<unknown>('ollama_models', { ollamaUrl });
export const nodeConfigGet = () => invoke<unknown>('node_config_get');
export const nodeConfigSave = (config: object) => invoke<null>('node_config_save', { config });
export const nodeStatus = () => invoke<unknown>('node_status');
export const nodeStop = (force: true | null) => invoke<unknown>('node_stop', { force });
export const nodeLogsTail = (n: number) => invoke<unknown>('node_logs_tail', { n });

/**
 * Starts the provider node. The node's events keep arriving on the channel
 * after the reply, until the node stops or a later start takes them over.
 */
export function startNode(config: NodeStartConfig, onMessage: (message: unknown) => void) {
  const channel = new Channel<unknown>(onMessage);
  return invoke<{ started: boolean }>('node_start', { config, channel });
}

// Updates through the program's own commands

export const updaterCheck = () => invoke<UpdateCheckReply>('updater_check');
export const updaterInstall = () => invoke<{ restarted: boolean }>('updater_install');

// Quick capture and start-up

export const captureInstallGlobalHotkey = () => invoke<{ ok: boolean }>('capture_install_global_hotkey');
export const captureClose = () => invoke<{ ok: boolean }>('capture_close');
export const smokeReady = () => invoke<number | null>('smoke_ready');

// Shell facilities

export const appVersion = () => invoke<string>('plugin:app|version');

/** A row-count and insert-id pair, as the SQL facility answers an execute. */
export type ExecuteResult = [rowsAffected: number, lastInsertId: number];

export const sqlLoad = (db: string) => invoke<string>('plugin:sql|load', { db });
export const sqlExecute = (db: string, query: string, values: unknown[]) =>
  invoke<ExecuteResult>('plugin:sql|execute', { db, query, values });
export const sqlSelect = <Row = Record<string, unknown>>(db: string, query: string, values: unknown[]) =>
  invoke<Row[]>('plugin:sql|select', { db, query, values });
export const sqlClose = (db: string) => invoke<boolean>('plugin:sql|close', { db });

/** An update the shell's updater offers, held by the shell until it is installed or closed. */
export class Update extends Resource {
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;

  constructor(metadata: UpdateMetadata) {
    super(metadata.rid);
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.body = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
  }
}

/** Asks the shell's updater; null when no newer release is offered. */
export async function checkForUpdate(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check');
  return metadata ? new Update(metadata) : null;
}

export const downloadAndInstallUpdate = (rid: number, onEvent?: (event: unknown) => void) =>
  invoke<null>('plugin:updater|download_and_install', { onEvent: new Channel(onEvent), rid });
export const downloadUpdate = (rid: number, onEvent?: (event: unknown) => void) =>
  invoke<unknown>('plugin:updater|download', { onEvent: new Channel(onEvent), rid });
export const installUpdate = (updateRid: number, bytesRid: number) =>
  invoke<null>('plugin:updater|install', { updateRid, bytesRid });
export const restartApp = () => invoke<null>('plugin:process|restart');
