import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  chainCompleteWithdrawal,
  chainInfo,
  chainInitiateWithdrawal,
  chainTokenBalance,
  chainWithdrawableAt,
  gatewayGetSessionStatus,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { formatWei, parseTokenAmount } from '../shared/amounts';
import { useRunGuard } from '../shared/guard';
import { shortenHash } from '../shared/text';
import { formatClock, sleep } from '../shared/time';
import { UNKNOWN_CHAIN, type ChainReading } from './rules';
import { pollTransaction, useSpendConfirmation, velmLabel, type TxPollPolicy } from './spend';

export type WithdrawStep = 'initiate' | 'complete';

export type Phase =
  | { kind: 'none' }
  | { kind: 'initiating' }
  | { kind: 'completing' }
  | { kind: 'polling'; step: WithdrawStep; hash: string };

/** A step as it was sized when it was asked for; a mainnet confirmation sends exactly this. */
export type WithdrawSpend =
  | { kind: 'initiate'; amountLabel: string; wei: bigint }
  | { kind: 'complete'; amountLabel: string };

export interface WithdrawalState {
  loading: boolean;
  loadErrors: string[];
  depositedWei: string | null;
  walletWei: string | null;
  unlockAt: number | null;
  amount: string;
  phase: Phase;
  error: string | null;
  completedHash: string | null;
  now: number;
  chain: ChainReading;
}

/** A withdrawal transaction is asked about this often until it settles… */
export const WITHDRAW_POLL_MS = 3000;
/** …but not more often than this (10 minutes): a transaction the chain dropped never settles. */
export const WITHDRAW_POLL_QUERIES = 200;
/** After an initiation, the unlock time is read at most this often, this far apart. */
export const UNLOCK_READS = 6;
export const UNLOCK_READ_MS = 2000;
/** A rejected status query fails the action. */
const WITHDRAW_TX_POLL: TxPollPolicy = {
  limit: WITHDRAW_POLL_QUERIES,
  intervalMs: WITHDRAW_POLL_MS,
  onQueryError: 'reject',
};

const nowSeconds = () => Math.floor(Date.now() / 1000);
const ALL_DIGITS = /^\d+$/;

export const isZeroDeposit = (wei: string | null): boolean => wei !== null && ALL_DIGITS.test(wei) && BigInt(wei) === 0n;
export const isLocked = (s: WithdrawalState): boolean => s.unlockAt !== null && s.unlockAt > s.now;
export const remainingClock = (s: WithdrawalState): string => formatClock((s.unlockAt ?? 0) - s.now);

/** An amount typed into the card, in wei, when it is above zero. */
function positiveAmount(text: string): bigint | null {
  const wei = parseTokenAmount(text);
  return wei !== null && wei > 0n ? wei : null;
}

/** Thrown inside an action whose later results must change nothing. */
const SUPERSEDED = Symbol('superseded');

/**
 * The withdrawal card's state and actions. Reads happen when the card is shown
 * and around its own actions; an action's results count only while it is the
 * latest and the card is still there.
 */
export function useWithdrawal() {
  const [state, setState] = useState<WithdrawalState>(() => ({
    loading: true,
    loadErrors: [],
    depositedWei: null,
    walletWei: null,
    unlockAt: null,
    amount: '',
    phase: { kind: 'none' },
    error: null,
    completedHash: null,
    now: nowSeconds(),
    chain: UNKNOWN_CHAIN,
  }));
  const live = useRef(state);
  // An action holds the guard from the click on (a second click sends nothing)
  // and checks its ticket after each awaited step.
  const guard = useRunGuard();

  const patch = (change: Partial<WithdrawalState>) => {
    if (!guard.alive) return;
    live.current = { ...live.current, ...change };
    setState(live.current);
  };

  function load(): Promise<void> {
    const errors: string[] = [];
    const read = <T>(request: () => Promise<T>, apply: (value: T) => void) =>
      request().then(
        (value) => apply(value),
        (e) => void errors.push(errorText.general(e)),
      );
    return Promise.all([
      read(chainWithdrawableAt, (r) => patch({ unlockAt: r.unixSeconds ?? null, now: nowSeconds() })),
      read(gatewayGetSessionStatus, (r) => patch({ depositedWei: r.credit.balanceWei })),
      read(chainTokenBalance, (r) => patch({ walletWei: r.wei })),
    ]).then(() => patch({ loadErrors: errors, loading: false }));
  }

  // Layout effects, so the reads and the countdown's timer start in the turn
  // the card appears rather than after the next frame.
  useLayoutEffect(() => {
    chainInfo().then(
      (info) => patch({ chain: { chainName: info.chainName, isMainnet: info.isMainnet, known: true } }),
      () => {},
    );
    void load();
    // Ended here too, so a card removed before its effects ran drops its replies.
    return () => guard.end();
  }, []);

  // The countdown ticks only while there is something to count down to.
  const hasUnlock = state.unlockAt !== null;
  useLayoutEffect(() => {
    if (!hasUnlock) return;
    const timer = setInterval(() => patch({ now: nowSeconds() }), 1000);
    return () => clearInterval(timer);
  }, [hasUnlock]);

  /** Stops the action here once a newer one started or the card went away. */
  const check = (current: () => boolean) => {
    if (!current()) throw SUPERSEDED;
  };

  const stillPending = (hash: string) =>
    `transaction ${hash} is still pending after 10 minutes — check it in a block explorer before trying again`;

  async function run(
    kind: WithdrawStep,
    send: () => Promise<{ txHash: string }>,
    after: (ticket: () => boolean) => Promise<void>,
  ) {
    if (!guard.enter()) return;
    const ticket = guard.ticket();
    patch({ error: null, completedHash: null, phase: { kind: kind === 'initiate' ? 'initiating' : 'completing' } });
    try {
      const { txHash } = await send();
      check(ticket);
      patch({ phase: { kind: 'polling', step: kind, hash: txHash } });
      const status = await pollTransaction(txHash, WITHDRAW_TX_POLL, () => check(ticket));
      if (status === 'pending') {
        patch({ phase: { kind: 'none' }, error: stillPending(txHash) });
        void load();
        return;
      }
      if (status === 'failed') {
        patch({ phase: { kind: 'none' }, error: `${kind} transaction reverted · ${shortenHash(txHash)}` });
        return;
      }
      await after(ticket);
      patch({ phase: { kind: 'none' } });
      if (kind === 'complete') patch({ completedHash: txHash });
      void load();
    } catch (e) {
      if (e === SUPERSEDED) return;
      patch({ phase: { kind: 'none' }, error: errorText.general(e) });
    } finally {
      guard.leave();
    }
  }

  function initiate(wei: bigint, confirmMainnet: boolean) {
    return run(
      'initiate',
      () => chainInitiateWithdrawal(wei.toString(), confirmMainnet),
      async (ticket) => {
        let unlockAt: number | null = null;
        for (let read = 0; read < UNLOCK_READS && unlockAt === null; read += 1) {
          unlockAt = (await chainWithdrawableAt()).unixSeconds ?? null;
          check(ticket);
          if (unlockAt === null) {
            await sleep(UNLOCK_READ_MS);
            check(ticket);
          }
        }
        patch({ amount: '' });
        if (unlockAt === null) patch({ error: 'initiation confirmed but withdrawable_at did not appear on-chain' });
      },
    );
  }

  function complete(confirmMainnet: boolean) {
    const s = live.current;
    if (isLocked(s)) {
      patch({ error: `timelock still active — ${remainingClock(s)} remaining` });
      return Promise.resolve();
    }
    return run('complete', () => chainCompleteWithdrawal(confirmMainnet), async () => {});
  }

  const spend = useSpendConfirmation<WithdrawSpend>((held, confirmMainnet) => {
    if (held.kind === 'initiate') void initiate(held.wei, confirmMainnet);
    else void complete(confirmMainnet);
  });

  const requestInitiate = () => {
    const s = live.current;
    const wei = positiveAmount(s.amount);
    if (wei === null) return patch({ error: 'enter a valid VELM amount, e.g. 1.5' });
    if (s.depositedWei !== null && ALL_DIGITS.test(s.depositedWei) && wei > BigInt(s.depositedWei)) {
      return patch({ error: 'amount exceeds deposited credit balance' });
    }
    spend.request(s.chain, { kind: 'initiate', amountLabel: velmLabel(wei), wei });
  };

  const requestComplete = () => {
    const s = live.current;
    const typed = positiveAmount(s.amount);
    const amountLabel =
      s.depositedWei !== null
        ? `${formatWei(s.depositedWei)} VELM`
        : typed !== null
          ? velmLabel(typed)
          : 'full deposited balance';
    spend.request(s.chain, { kind: 'complete', amountLabel });
  };

  const fillMax = () => {
    const deposited = live.current.depositedWei;
    if (deposited !== null) patch({ amount: formatWei(deposited, 18) });
  };

  return {
    state,
    requestInitiate,
    requestComplete,
    /** The mainnet confirmation being shown, with what it will send. */
    pending: spend.pending,
    confirm: spend.confirm,
    cancelConfirm: spend.cancel,
    fillMax,
    setAmount: (amount: string) => patch({ amount }),
  };
}

export type Withdrawal = ReturnType<typeof useWithdrawal>;
