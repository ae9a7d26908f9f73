// The JSON records the native commands reply with, as the console reads them.
// Member names are the wire names; wei amounts are decimal texts and never
// numbers, so no amount passes through a floating-point value.

/** Quota snapshot carried by a `quota_exceeded` rejection. */
export interface Quota {
  tier?: string;
  remainingJobs?: number;
  remainingTokens?: number;
  limitJobs?: number;
  limitTokens?: number;
}

/** Rejection value of the gateway_, wallet_, account_, chain_, updater_ and capture_ commands. */
export interface CommandError {
  kind: string;
  message: string;
  quota?: Quota;
  status?: number;
}

export interface NetworkStatus {
  status: string;
  nodes: number;
  rpcOk: boolean;
  jobs24h: number;
  lastSettlementAgeSeconds: number | null;
  uptimeSeconds: number;
  openIncidents: number;
}

export interface Economics {
  totalSupplyWei: string;
  burnedWei: string;
  treasuryBalanceWei: string;
  stakerPoolWei: string;
}

export interface NodeModel {
  model: string;
  pricePerTokenWei: string;
  tokensPerSecond: number;
}

export interface ReputationDimensions {
  accuracy: number;
  uptime: number;
  latency: number;
  longevity: number;
  stake: number;
}

export interface VelmoraNode {
  wallet: string;
  nodeId: string;
  reputation: number;
  dimensions: ReputationDimensions;
  flags: number;
  claimableRewardsWei: string;
  jobsServed: number;
  models: NodeModel[];
  hasFitReport: boolean;
}

export interface ModelEntry {
  id: string;
  object: string;
  ownedBy: string;
  nodes: number;
  minPricePerTokenWei: string;
  medianPricePerTokenWei: string;
  maxTokensPerSecond: number;
  medianTokensPerSecond: number;
  p50FirstTokenMs: number | null;
}

export interface RecentJob {
  jobId: string;
  model: string;
  status: string;
  createdAt: number;
}

export interface JobListItem {
  jobId: string;
  status: string;
  model: string | null;
  provider: string | null;
  maxTokens: number | null;
  actualTokens: number | null;
  agreedPricePerToken: string | null;
  providerPay: string | null;
  protocolFee: string | null;
  failureReason: string | null;
  createdAt: number | null;
  updatedAt: number | null;
}

export interface Job {
  jobId: string;
  status: string;
  requester: string;
  provider: string | null;
  lockedAmount: string | null;
  agreedPricePerToken: string | null;
  maxTokens: number | null;
  actualTokens: number | null;
  deadline: number | null;
  resultHash: string | null;
  model: string | null;
  providerPay: string | null;
  protocolFee: string | null;
  failureReason: string | null;
  createdAt: number | null;
  updatedAt: number | null;
}

export interface UsageSummary {
  wallet: string;
  jobs: number;
  tokens: number;
  spentWei: string;
}

export interface CreditInfo {
  chainId: number;
  creditAccount: string;
  token: string;
  settler: string;
  standardArbitration: string | null;
}

export interface SpendingCapSession {
  nonce: string;
  maxSpendWei: string;
  deadline: string;
  spentAgainstWei: string;
  capRemainingWei: string;
}

export interface SessionStatusResponse {
  requester: string;
  settler: string;
  session: SpendingCapSession | null;
  credit: { balanceWei: string };
  pendingDebits: { count: number; totalWei: string };
  headroomWei: string | null;
}

export interface ReputationSample {
  wallet: string;
  compositeBps: number;
  accuracyBps: number;
  uptimeBps: number;
  latencyBps: number;
  longevityBps: number;
  stakeBps: number;
  txHash: string | null;
  flagged: boolean;
  createdAt: number;
}

export interface NodeFlag {
  id: number;
  wallet: string;
  kind: string;
  detail: string;
  createdAt: number;
  reviewedAt: number | null;
  reviewedBy: string | null;
  reviewNote: string | null;
}

export interface Verdict {
  jobId: string;
  provider: string;
  similarityBps: number;
  verdict: string;
  oracleRuns: number;
  createdAt: number;
}

export interface OperatorOverview {
  wallet: string;
  connected: boolean;
  jobsServed: number | null;
  models: NodeModel[];
  claimableRewardsWei: string;
  reputation: (ReputationDimensions & { composite: number }) | null;
  reputationHistory: ReputationSample[];
  flags: NodeFlag[];
  recentVerdicts: Verdict[];
  ttftMs: number[];
}

export interface DisputeView {
  jobId: string;
  status: string;
  challenger: string;
  defendant: string;
  bondWei: string;
  evidenceHash: string;
  counterEvidenceHash: string;
  raisedAt: number;
  counterEvidenceDeadline: number;
  challengerWon: boolean;
}

export interface StandardCaseView {
  jobId: string;
  status: string;
  phase: string;
  outcome: string;
  challenger: string;
  defendant: string;
  bondWei: string;
  evidenceHash: string;
  openedAt: number;
  commitDeadline: number;
  revealDeadline: number;
  panel: string[];
  committedCount: number;
  revealedCount: number;
  votesSlash: number;
  votesNoSlash: number;
}

export interface FaucetResult {
  ok: boolean;
  velm_tx: string | null;
  eth_tx: string | null;
  velm: string | null;
  eth: string | null;
}

export interface SpendingCapSessionResponse {
  ok: boolean;
  requester: string;
  settler: string;
  nonce: string;
  maxSpendWei: string;
  deadline: string;
}

export type SessionState =
  | { state: 'none' }
  | { state: 'expired' }
  | { state: 'expiring_within'; secondsRemaining: number }
  | { state: 'active' };

export interface WalletStatus {
  hasKey: boolean;
  address?: string;
  sessionState: SessionState;
}

export interface WalletAddress {
  address: string;
}

export interface SignInResult {
  address: string;
  tier: string;
  expiresAt: number;
}

export interface SessionInfo {
  expUnix: number;
  secondsRemaining: number;
  wallet: string;
  tier: string;
}

export interface ChainInfo {
  rpcUrl: string;
  chainId: number;
  chainName: string;
  isMainnet: boolean;
  token: string;
  creditAccount: string;
  settler: string;
}

export interface TxHashReply {
  txHash: string;
}

export interface TxStatus {
  status: 'pending' | 'success' | 'failed';
}

export interface AccountStatus {
  paired: boolean;
  userId?: string;
  wallet?: string;
  secondsRemaining?: number;
}

export interface PairResult {
  userId: string;
  wallet: string;
  expUnix: number;
}

export interface BrowserPairStart {
  code: string;
  display: string;
  expiresAt: number;
  pairUrl: string;
}

export type BrowserPairPoll =
  | { status: 'pending' | 'unknown' }
  | { status: 'claimed'; userId: string; wallet: string; expUnix: number };

export interface NodeStartConfig {
  daemonBundlePath?: string | null;
  nodePath?: string | null;
  gatewayWsUrl?: string | null;
  ollamaUrl: string;
  models: string[];
  stakeVelmDecimal: string;
  autoFaucet: boolean;
  electricityWei?: string | null;
  modelPrices?: Record<string, string> | null;
  benchTimeoutMs?: number | null;
  allowInsecureWs?: boolean | null;
}

export interface UpdateCheckReply {
  available: boolean;
  version?: string;
  notes?: string;
}

/** What the shell's updater answers for an offered update, before it becomes a handle. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}
