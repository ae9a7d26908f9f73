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
import { useObservable } from '../shared/snapshot';
import { shortenHash } from '../shared/text';
import { formatClock, sleep } from '../shared/time';
import { UNKNOWN_CHAIN, type ChainReading } from './rules';
import { useSpendConfirmation, velmLabel } from './spend';
import { STILL_PENDING, spendRecord, type RoundResult, type SpendEntry } from './spendRecord';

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
  /** The card's own phase after a receipt; while the record holds a withdrawal, that one's is shown. */
  phase: Phase;
  error: string | null;
  completedHash: string | null;
  now: number;
  chain: ChainReading;
}

/** After an initiation, the unlock time is read at most this often, this far apart. */
export const UNLOCK_READS = 6;
export const UNLOCK_READ_MS = 2000;

const WITHDRAW_KINDS: WithdrawStep[] = ['initiate', 'complete'];
const isWithdrawal = (entry: SpendEntry) => (WITHDRAW_KINDS as string[]).includes(entry.kind);

/** What the card shows of a withdrawal the page's record holds. */
function recordedPhase(entry: SpendEntry): Phase {
  const step = entry.kind as WithdrawStep;
  if (entry.hash === null) return { kind: step === 'initiate' ? 'initiating' : 'completing' };
  return { kind: 'polling', step, hash: entry.hash };
}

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
 * and around its own actions; an action's results count only while the card is
 * still there. The transactions themselves belong to the page's spend record,
 * so every card follows one that may still land, whichever card sent it and
 * whether or not that card is still shown.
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
  // Sending holds the guard from the click until the reply (a second click
  // sends nothing), and so does what follows a receipt in the card that sent it.
  const guard = useRunGuard();
  /** The record's entries this card sent: what follows their receipt is shown here. */
  const sent = useRef(new Set<number>());
  // Each change of the record redraws the card; the withdrawal it holds, if
  // any, is the card's phase and keeps both actions from sending again.
  useObservable(spendRecord.entries);
  const recorded = spendRecord.latest(...WITHDRAW_KINDS);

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

  // A withdrawal that leaves the record while the card is shown has settled
  // (or was forgotten, or never went out): how it ended decides what follows,
  // told in the same turn, so the card never shows the form free in between.
  useLayoutEffect(() => {
    let followed = spendRecord.entries.get().filter(isWithdrawal);
    return spendRecord.entries.subscribe((entries) => {
      const gone = followed.filter((entry) => !entries.some((e) => e.id === entry.id));
      followed = entries.filter(isWithdrawal);
      for (const entry of gone) {
        const end = spendRecord.endOf(entry.id);
        if (end) settled(entry, end.status);
      }
    });
  }, []);

  // The countdown ticks only while there is something to count down to.
  const hasUnlock = state.unlockAt !== null;
  useLayoutEffect(() => {
    if (!hasUnlock) return;
    const timer = setInterval(() => patch({ now: nowSeconds() }), 1000);
    return () => clearInterval(timer);
  }, [hasUnlock]);

  /** Stops the action here once the card went away. */
  const check = (current: () => boolean) => {
    if (!current()) throw SUPERSEDED;
  };

  /**
   * Sends one step through the page's record, which keeps it until its
   * receipt settles it. Nothing is sent while the record holds a withdrawal
   * that may still land, whichever card sent it.
   */
  async function send(kind: WithdrawStep, wei: bigint | null, command: () => Promise<{ txHash: string }>) {
    if (spendRecord.latest(...WITHDRAW_KINDS) || !guard.enter()) return;
    patch({ error: null, completedHash: null });
    try {
      const { id, reply } = spendRecord.send(kind, wei, command);
      sent.current.add(id);
      // A rejection that names the transaction as broadcast is shown too; the record follows the hash.
      await reply;
    } catch (e) {
      patch({ error: errorText.general(e) });
    } finally {
      guard.leave();
    }
  }

  /**
   * A receipt's outcome. A landed initiation is followed in every card: the
   * unlock time appears on-chain a little after the receipt, and a card that
   * read too soon would offer to initiate again. The card that sent a step
   * shows the rest; any other card reads its balances again.
   */
  function settled(entry: SpendEntry, status: RoundResult) {
    if (!guard.alive) return;
    const mine = sent.current.delete(entry.id);
    const step = entry.kind as WithdrawStep;
    const hash = entry.hash ?? '';
    if (status === 'failed') {
      if (mine) patch({ error: `${step} transaction reverted · ${shortenHash(hash)}` });
    } else if (status === 'success') {
      if (mine || step === 'initiate') void guard.run(() => afterReceipt(step, hash));
      else void load();
    }
  }

  /** What follows a receipt, then a load. */
  async function afterReceipt(step: WithdrawStep, hash: string) {
    const ticket = guard.ticket();
    patch({ phase: { kind: 'polling', step, hash }, error: null });
    try {
      if (step === 'initiate') await awaitUnlock(ticket);
      patch({ phase: { kind: 'none' } });
      if (step === 'complete') patch({ completedHash: hash });
      void load();
    } catch (e) {
      if (e === SUPERSEDED) return;
      patch({ phase: { kind: 'none' }, error: errorText.general(e) });
    }
  }

  /** After an initiation: the unlock time appears on-chain a little after the receipt. */
  async function awaitUnlock(ticket: () => boolean) {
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
    else patch({ unlockAt, now: nowSeconds() });
  }

  function initiate(wei: bigint, confirmMainnet: boolean) {
    return send('initiate', wei, () => chainInitiateWithdrawal(wei.toString(), confirmMainnet));
  }

  function complete(confirmMainnet: boolean) {
    const s = live.current;
    if (isLocked(s)) {
      patch({ error: `timelock still active — ${remainingClock(s)} remaining` });
      return Promise.resolve();
    }
    return send('complete', null, () => chainCompleteWithdrawal(confirmMainnet));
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
    const deposited = s.depositedWei;
    const amountLabel =
      deposited !== null
        ? ALL_DIGITS.test(deposited)
          ? velmLabel(BigInt(deposited))
          : `${formatWei(deposited)} VELM`
        : typed !== null
          ? velmLabel(typed)
          : 'full deposited balance';
    spend.request(s.chain, { kind: 'complete', amountLabel });
  };

  const fillMax = () => {
    const deposited = live.current.depositedWei;
    if (deposited !== null) patch({ amount: formatWei(deposited, 18) });
  };

  /** The recorded withdrawal whose last round ended without a receipt, for "check again". */
  const stalled = recorded?.hash && !recorded.polling ? recorded : null;

  return {
    state,
    /** The recorded withdrawal's phase while the record holds one, else the card's own. */
    phase: recorded ? recordedPhase(recorded) : state.phase,
    stalled,
    /** Asks about the stalled withdrawal anew; the record joins every card to that round. */
    checkAgain: () => {
      if (stalled) void spendRecord.check(stalled.id);
    },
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
