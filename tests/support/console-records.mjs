// @ts-check
// Builders of the gateway records and command errors the console reads, with
// the member names and order the native side writes. Each gives a plausible
// record; a test passes only the members it cares about:
//   networkStatus({ status: 'degraded' })
//   commandError('quota_exceeded', 'daily quota used up', { quota: { tier: 'free' } })

/** @typedef {import('../../web/src/bridge/records').NetworkStatus} NetworkStatus */
/** @typedef {import('../../web/src/bridge/records').Economics} Economics */
/** @typedef {import('../../web/src/bridge/records').NodeModel} NodeModel */
/** @typedef {import('../../web/src/bridge/records').VelmoraNode} VelmoraNode */
/** @typedef {import('../../web/src/bridge/records').ModelEntry} ModelEntry */
/** @typedef {import('../../web/src/bridge/records').RecentJob} RecentJob */
/** @typedef {import('../../web/src/bridge/records').JobListItem} JobListItem */
/** @typedef {import('../../web/src/bridge/records').Job} Job */
/** @typedef {import('../../web/src/bridge/records').UsageSummary} UsageSummary */
/** @typedef {import('../../web/src/bridge/records').CreditInfo} CreditInfo */
/** @typedef {import('../../web/src/bridge/records').SessionStatusResponse} SessionStatusResponse */
/** @typedef {import('../../web/src/bridge/records').OperatorOverview} OperatorOverview */
/** @typedef {import('../../web/src/bridge/records').DisputeView} DisputeView */
/** @typedef {import('../../web/src/bridge/records').StandardCaseView} StandardCaseView */
/** @typedef {import('../../web/src/bridge/records').FaucetResult} FaucetResult */
/** @typedef {import('../../web/src/bridge/records').SpendingCapSessionResponse} SpendingCapSessionResponse */
/** @typedef {import('../../web/src/bridge/records').CommandError} CommandError */
/** @typedef {import('../../web/src/bridge/records').ChainInfo} ChainInfo */

export const WALLET = '0x8ba1f109551bD432803012645Ac136ddd64DBA72';
export const NODE_WALLET = '0x71C7656EC7ab88b098defB751B7401B5f6d8976F';
export const TOKEN = '0x5FbDB2315678afecb367f032d93F642f64180aa3';
export const CREDIT_ACCOUNT = '0xe7f1725E7734CE288F8367e1Bb143E90bb3F0512';
export const SETTLER = '0x9fE46736679d2D9a65F0992F2272dE9f3c7fa6e0';
export const TX_HASH = '0x9c1a6e3f1f0e5a2b7d4c8e6f0a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3';
export const JOB_ID = 'job_7f3a9c2e41b8';
/** A job's creation, in Unix milliseconds: the gateway's job, verdict and reputation records carry times so. */
export const CREATED_AT = 1_700_000_000_000;
/** The same moment in Unix seconds, as chain-side times (deadlines, disputes, arbitration cases) are given. */
export const CREATED_AT_SECONDS = CREATED_AT / 1000;

/** @param {Partial<NetworkStatus>} [over] @returns {NetworkStatus} */
export const networkStatus = (over = {}) => ({
  status: 'ok',
  nodes: 12,
  rpcOk: true,
  jobs24h: 348,
  lastSettlementAgeSeconds: 42,
  uptimeSeconds: 86_400,
  openIncidents: 0,
  ...over,
});

/** @param {Partial<Economics>} [over] @returns {Economics} */
export const economics = (over = {}) => ({
  totalSupplyWei: '1000000000000000000000000000',
  burnedWei: '1250000000000000000000',
  treasuryBalanceWei: '50000000000000000000000',
  stakerPoolWei: '7500000000000000000000',
  ...over,
});

/** @param {Partial<NodeModel>} [over] @returns {NodeModel} */
export const nodeModel = (over = {}) => ({
  model: 'llama3.2',
  pricePerTokenWei: '20000000000000',
  tokensPerSecond: 41.96,
  ...over,
});

/** @param {Partial<VelmoraNode>} [over] @returns {VelmoraNode} */
export const velmoraNode = (over = {}) => ({
  wallet: NODE_WALLET,
  nodeId: 'node-4c1e2b7a9f03',
  reputation: 0.8765,
  dimensions: { accuracy: 0.91, uptime: 0.99, latency: 0.72, longevity: 0.4, stake: 0.5 },
  flags: 0,
  claimableRewardsWei: '1500000000000000000',
  jobsServed: 1204,
  models: [nodeModel()],
  hasFitReport: true,
  ...over,
});

/** @param {Partial<ModelEntry>} [over] @returns {ModelEntry} */
export const modelEntry = (over = {}) => ({
  id: 'llama3.2',
  object: 'model',
  ownedBy: 'velmora',
  nodes: 5,
  minPricePerTokenWei: '10000000000000',
  medianPricePerTokenWei: '20000000000000',
  maxTokensPerSecond: 88.5,
  medianTokensPerSecond: 41.2,
  p50FirstTokenMs: 420,
  ...over,
});

/** @param {Partial<RecentJob>} [over] @returns {RecentJob} */
export const recentJob = (over = {}) => ({
  jobId: JOB_ID,
  model: 'llama3.2',
  status: 'settled',
  createdAt: CREATED_AT,
  ...over,
});

/** @param {Partial<JobListItem>} [over] @returns {JobListItem} */
export const jobListItem = (over = {}) => ({
  jobId: JOB_ID,
  status: 'settled',
  model: 'llama3.2',
  provider: NODE_WALLET,
  maxTokens: 512,
  actualTokens: 311,
  agreedPricePerToken: '20000000000000',
  providerPay: '5909000000000000',
  protocolFee: '311000000000000',
  failureReason: null,
  createdAt: CREATED_AT,
  updatedAt: CREATED_AT + 9_000,
  ...over,
});

/** @param {Partial<Job>} [over] @returns {Job} */
export const job = (over = {}) => ({
  jobId: JOB_ID,
  status: 'settled',
  requester: WALLET,
  provider: NODE_WALLET,
  lockedAmount: '10240000000000000',
  agreedPricePerToken: '20000000000000',
  maxTokens: 512,
  actualTokens: 311,
  deadline: CREATED_AT_SECONDS + 300,
  resultHash: TX_HASH,
  model: 'llama3.2',
  providerPay: '5909000000000000',
  protocolFee: '311000000000000',
  failureReason: null,
  createdAt: CREATED_AT,
  updatedAt: CREATED_AT + 9_000,
  ...over,
});

/** @param {Partial<UsageSummary>} [over] @returns {UsageSummary} */
export const usageSummary = (over = {}) => ({
  wallet: WALLET,
  jobs: 27,
  tokens: 9184,
  spentWei: '183680000000000000',
  ...over,
});

/**
 * `chain_info`'s reply (its keys sorted, as the native side builds it as a map).
 * @param {Partial<ChainInfo>} [over] @returns {ChainInfo}
 */
export const chainInfo = (over = {}) => ({
  chainId: 421614,
  chainName: 'Arbitrum Sepolia',
  creditAccount: CREDIT_ACCOUNT,
  isMainnet: false,
  rpcUrl: 'https://arbitrum-sepolia.rpc.velmora.ai/rpc',
  settler: SETTLER,
  token: TOKEN,
  ...over,
});

/** @param {Partial<CreditInfo>} [over] @returns {CreditInfo} */
export const creditInfo = (over = {}) => ({
  chainId: 421614,
  creditAccount: CREDIT_ACCOUNT,
  token: TOKEN,
  settler: SETTLER,
  standardArbitration: null,
  ...over,
});

/** @param {Partial<SessionStatusResponse>} [over] @returns {SessionStatusResponse} */
export const sessionStatusResponse = (over = {}) => ({
  requester: WALLET,
  settler: SETTLER,
  session: {
    nonce: '7',
    maxSpendWei: '5000000000000000000',
    deadline: String(CREATED_AT_SECONDS + 86_400),
    spentAgainstWei: '1000000000000000000',
    capRemainingWei: '4000000000000000000',
  },
  credit: { balanceWei: '3000000000000000000' },
  pendingDebits: { count: 1, totalWei: '20000000000000000' },
  headroomWei: '2980000000000000000',
  ...over,
});

/** @param {Partial<OperatorOverview>} [over] @returns {OperatorOverview} */
export const operatorOverview = (over = {}) => ({
  wallet: NODE_WALLET,
  connected: true,
  jobsServed: 1204,
  models: [nodeModel()],
  claimableRewardsWei: '1500000000000000000',
  reputation: { composite: 0.8765, accuracy: 0.91, uptime: 0.99, latency: 0.72, longevity: 0.4, stake: 0.5 },
  reputationHistory: [
    {
      wallet: NODE_WALLET,
      compositeBps: 8765,
      accuracyBps: 9100,
      uptimeBps: 9900,
      latencyBps: 7200,
      longevityBps: 4000,
      stakeBps: 5000,
      txHash: null,
      flagged: false,
      createdAt: CREATED_AT,
    },
  ],
  flags: [],
  recentVerdicts: [
    { jobId: JOB_ID, provider: NODE_WALLET, similarityBps: 9650, verdict: 'pass', oracleRuns: 3, createdAt: CREATED_AT },
  ],
  ttftMs: [380, 412, 455],
  ...over,
});

/** @param {Partial<DisputeView>} [over] @returns {DisputeView} */
export const disputeView = (over = {}) => ({
  jobId: JOB_ID,
  status: 'open',
  challenger: WALLET,
  defendant: NODE_WALLET,
  bondWei: '100000000000000000000',
  evidenceHash: TX_HASH,
  counterEvidenceHash: '',
  raisedAt: CREATED_AT_SECONDS + 60,
  counterEvidenceDeadline: CREATED_AT_SECONDS + 86_460,
  challengerWon: false,
  ...over,
});

/** @param {Partial<StandardCaseView>} [over] @returns {StandardCaseView} */
export const standardCaseView = (over = {}) => ({
  jobId: JOB_ID,
  status: 'open',
  phase: 'commit',
  outcome: 'pending',
  challenger: WALLET,
  defendant: NODE_WALLET,
  bondWei: '100000000000000000000',
  evidenceHash: TX_HASH,
  openedAt: CREATED_AT_SECONDS + 60,
  commitDeadline: CREATED_AT_SECONDS + 3_660,
  revealDeadline: CREATED_AT_SECONDS + 7_260,
  panel: [NODE_WALLET, SETTLER, TOKEN],
  committedCount: 1,
  revealedCount: 0,
  votesSlash: 0,
  votesNoSlash: 0,
  ...over,
});

/** @param {Partial<FaucetResult>} [over] @returns {FaucetResult} */
export const faucetResult = (over = {}) => ({
  ok: true,
  velm_tx: TX_HASH,
  eth_tx: null,
  velm: '100',
  eth: null,
  ...over,
});

/** @param {Partial<SpendingCapSessionResponse>} [over] @returns {SpendingCapSessionResponse} */
export const spendingCapSessionResponse = (over = {}) => ({
  ok: true,
  requester: WALLET,
  settler: SETTLER,
  nonce: '7',
  maxSpendWei: '5000000000000000000',
  deadline: String(CREATED_AT_SECONDS + 86_400),
  ...over,
});

/** The HTTP status each kind carries; the kinds without one are left out. */
const STATUS = {
  unauthorized: 401,
  invalid_request: 400,
  not_found: 404,
  forbidden: 403,
  conflict: 409,
  quota_exceeded: 429,
  no_eligible_nodes: 503,
  verification_failed: 502,
  dispatch_failed: 502,
  job_timeout: 504,
  internal_error: 500,
  rate_limited: 429,
  faucet_refused: 429,
  pair_store_failed: 500,
};

/**
 * A command's rejection, keys in the native side's sorted order; the status
 * follows from the kind unless `extra` gives one.
 * @param {string} kind @param {string} message @param {Partial<CommandError>} [extra]
 * @returns {CommandError}
 */
export function commandError(kind, message, extra = {}) {
  const status = /** @type {Record<string, number>} */ (STATUS)[kind];
  /** @type {CommandError} */
  const error = { kind, message };
  if (extra.quota) error.quota = extra.quota;
  const statusValue = extra.status ?? status;
  if (statusValue !== undefined) error.status = statusValue;
  return error;
}
