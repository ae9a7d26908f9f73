import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  chainApprove,
  chainDeposit,
  chainInfo,
  chainTokenBalance,
  gatewayGetSessionStatus,
  gatewayRequestFaucet,
  walletSignSpendingCap,
  walletStatus,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { SessionStatusResponse, SpendingCapSessionResponse, TxStatus } from '../bridge/records';
import { isTestnetChain } from '../shared/amounts';
import { useRunGuard } from '../shared/guard';
import { isFaucetOff, isPositiveWei, parseCapHours, parseFundingAmount, type ChainReading } from './rules';
import { pollTransaction, useSpendConfirmation, velmLabel, type TxPollPolicy } from './spend';

export type FundingBusy = 'faucet' | 'approve' | 'deposit' | 'cap';
export type Step = 1 | 2 | 3;

export interface TxLine {
  label: 'approve' | 'deposit' | 'velm_tx';
  hash: string;
  status: TxStatus['status'];
}

/** A spend as it was parsed when it was asked for; a mainnet confirmation sends exactly this. */
export type FundingSpend =
  | { kind: 'fund'; amountLabel: string; wei: bigint }
  | { kind: 'cap'; amountLabel: string; wei: bigint; hours: number };

/** A line of approve + deposit whose receipt was not seen: "check again" polls it and the flow goes on. */
export interface StalledLine {
  label: 'approve' | 'deposit';
  wei: bigint;
  confirmMainnet: boolean;
}

export const STILL_PENDING = 'still pending — check again';

export interface FundingState {
  probed: boolean;
  hasKey: boolean;
  address: string;
  balanceWei: string | null;
  step: Step;
  busy: FundingBusy | null;
  error: string | null;
  faucetHash: string | null;
  faucetSkipped: boolean;
  txLines: TxLine[];
  depositDone: boolean;
  capSession: SpendingCapSessionResponse | null;
  creditStatus: SessionStatusResponse | null;
  depositAmount: string;
  capAmount: string;
  capHours: string;
  confirmAbandon: boolean;
  chainId: number | null;
  chainName: string | null;
  isMainnet: boolean;
  /** A `chain_info` reply of this opening was applied. */
  chainKnown: boolean;
  faucetAvailable: boolean;
  stalled: StalledLine | null;
}

export const initialFundingState = (): FundingState => ({
  probed: false,
  hasKey: false,
  address: '',
  balanceWei: null,
  step: 1,
  busy: null,
  error: null,
  faucetHash: null,
  faucetSkipped: false,
  txLines: [],
  depositDone: false,
  capSession: null,
  creditStatus: null,
  depositAmount: '100',
  capAmount: '500',
  capHours: '24',
  confirmAbandon: false,
  chainId: null,
  chainName: null,
  isMainnet: false,
  chainKnown: false,
  faucetAvailable: true,
  stalled: null,
});

/** Each transaction line is asked about at most this often, this far apart: about two minutes. */
export const TX_POLL_LIMIT = 30;
export const TX_POLL_MS = 4000;
/** A status query that fails leaves the line unsettled, as running out of queries does. */
const FUNDING_TX_POLL: TxPollPolicy = { limit: TX_POLL_LIMIT, intervalMs: TX_POLL_MS, onQueryError: 'pending' };

/** A flow's ticket: true while no opening, closing, abandoning or newer action has taken a newer one. */
type Generation = () => boolean;

/** Thrown inside a flow whose generation is no longer current; its catch drops it. */
const STALE = Symbol('stale');

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

export const stepOneDone = (s: FundingState): boolean => s.faucetHash !== null || s.faucetSkipped;
export const progressOf = (s: FundingState): Step => (s.depositDone ? 3 : stepOneDone(s) ? 2 : 1);
export const chainOf = (s: FundingState): ChainReading => ({
  chainName: s.chainName,
  isMainnet: s.isMainnet,
  known: s.chainKnown,
});

export interface FundingProps {
  open: boolean;
  onClose: () => void;
  onFunded?: () => void;
}

/**
 * The funding dialog's state and actions. Every asynchronous result carries
 * the generation it started in and is dropped once opening, closing,
 * abandoning or another action has taken a newer one.
 */
export function useFundingFlow({ open, onClose, onFunded }: FundingProps) {
  const [state, setState] = useState(initialFundingState);
  // The flows read the state as they left it, not as the last render saw it.
  const live = useRef(state);
  const flows = useRunGuard();
  const funded = useRef(false);
  const callbacks = useRef({ onClose, onFunded });
  callbacks.current = { onClose, onFunded };

  const patch = (change: Partial<FundingState>) => {
    live.current = { ...live.current, ...change };
    setState(live.current);
  };
  const nextGeneration = () => flows.ticket();
  const isCurrent = (g: Generation) => g();
  const spend = useSpendConfirmation<FundingSpend>((held, confirmMainnet) => {
    if (held.kind === 'fund') void approveAndDeposit(held.wei, confirmMainnet);
    else void sign(held.wei, held.hours);
  });

  // Layout effects: the reads start, and a closing drops them, in the same turn as the render.
  useLayoutEffect(() => {
    if (!open) {
      flows.drop();
      return;
    }
    const g = nextGeneration();
    funded.current = false;
    spend.cancel();
    patch(initialFundingState());
    chainInfo().then(
      (info) => {
        if (!isCurrent(g)) return;
        patch({
          chainId: info.chainId,
          chainName: info.chainName,
          isMainnet: info.isMainnet,
          chainKnown: true,
          ...(isTestnetChain(info.chainId) ? {} : { faucetAvailable: false }),
        });
      },
      () => {},
    );
    walletStatus().then(
      (wallet) => {
        if (!isCurrent(g)) return;
        patch({ hasKey: wallet.hasKey, probed: true, ...(wallet.address ? { address: wallet.address } : {}) });
        if (!wallet.hasKey) return;
        chainTokenBalance().then(
          (balance) => isCurrent(g) && patch({ balanceWei: balance.wei }),
          (e) => isCurrent(g) && patch({ error: errorText.general(e) }),
        );
      },
      (e) => isCurrent(g) && patch({ error: errorText.general(e), probed: true }),
    );
  }, [open]);

  // Whatever is in flight when the opener removes the dialog changes nothing,
  // even before the guard's own effect has run.
  useLayoutEffect(() => () => flows.end(), []);

  /** The check a flow of generation `g` makes after each awaited step. */
  const checkOf = (g: Generation) => () => {
    if (!isCurrent(g)) throw STALE;
  };

  /** Polls one line, showing each status it gets; "pending" unless the receipt settled it. */
  const pollLine = (line: TxLine, g: Generation, show: (line: TxLine) => void) =>
    pollTransaction(line.hash, FUNDING_TX_POLL, checkOf(g), (status) => show({ ...line, status }));

  /** One stretch of approve + deposit: a rejection goes to the banner, a stale flow changes nothing. */
  async function guarded(g: Generation, body: () => Promise<void>) {
    try {
      await body();
    } catch (e) {
      if (e !== STALE && isCurrent(g)) patch({ error: errorText.general(e), busy: null });
    }
  }

  // Only a receipt that says "success" moves the flow on. A line whose receipt
  // was not seen (the poll ran out, or a status query failed) stays pending
  // and nothing is busy; "check again" polls it anew and continues from there.
  const stall = (label: StalledLine['label'], wei: bigint, confirmMainnet: boolean) =>
    patch({ busy: null, error: STILL_PENDING, stalled: { label, wei, confirmMainnet } });

  async function afterApprove(approve: TxLine, wei: bigint, confirmMainnet: boolean, g: Generation) {
    const status = await pollLine(approve, g, (line) => patch({ txLines: [line] }));
    if (status === 'failed') throw `approve transaction failed on-chain (${approve.hash})`;
    if (status !== 'success') return stall('approve', wei, confirmMainnet);
    patch({ busy: 'deposit' });
    const deposited = await chainDeposit(wei.toString(), confirmMainnet);
    checkOf(g)();
    const deposit: TxLine = { label: 'deposit', hash: deposited.txHash, status: 'pending' };
    patch({ txLines: [{ ...approve, status }, deposit] });
    await afterDeposit(deposit, wei, confirmMainnet, g);
  }

  async function afterDeposit(deposit: TxLine, wei: bigint, confirmMainnet: boolean, g: Generation) {
    const approve = live.current.txLines[0];
    const status = await pollLine(deposit, g, (line) => patch({ txLines: [approve, line] }));
    if (status === 'failed') throw `deposit transaction failed on-chain (${deposit.hash})`;
    if (status !== 'success') return stall('deposit', wei, confirmMainnet);
    patch({ depositDone: true, busy: null, step: 3 });
  }

  function approveAndDeposit(wei: bigint, confirmMainnet: boolean) {
    patch({ error: null, txLines: [], stalled: null, busy: 'approve' });
    const g = nextGeneration();
    return guarded(g, async () => {
      const approved = await chainApprove(wei.toString(), confirmMainnet);
      checkOf(g)();
      const approve: TxLine = { label: 'approve', hash: approved.txHash, status: 'pending' };
      patch({ txLines: [approve] });
      await afterApprove(approve, wei, confirmMainnet, g);
    });
  }

  const checkAgain = () => {
    const { stalled, busy, txLines } = live.current;
    const line = stalled && txLines.find((l) => l.label === stalled.label);
    if (!stalled || !line || busy) return;
    patch({ error: null, stalled: null, busy: stalled.label });
    const g = nextGeneration();
    const { label, wei, confirmMainnet } = stalled;
    const resume = label === 'approve' ? afterApprove : afterDeposit;
    void guarded(g, () => resume(line, wei, confirmMainnet, g));
  };

  async function sign(wei: bigint, hours: number) {
    patch({ error: null, busy: 'cap' });
    const g = nextGeneration();
    let session: SpendingCapSessionResponse;
    try {
      session = await walletSignSpendingCap(wei.toString(), hours);
    } catch (e) {
      if (isCurrent(g)) patch({ error: errorText.general(e), busy: null });
      return;
    }
    if (!isCurrent(g)) return;
    patch({ capSession: session });
    if (!funded.current) {
      funded.current = true;
      callbacks.current.onFunded?.();
    }
    patch({ busy: null });
    let creditStatus: SessionStatusResponse | null = null;
    try {
      creditStatus = await gatewayGetSessionStatus();
    } catch {
      creditStatus = null;
    }
    if (isCurrent(g)) patch({ creditStatus });
  }

  const claimFaucet = async () => {
    // Busy is set as the click lands: a second click claims nothing more.
    if (live.current.busy) return;
    const address = live.current.address.trim();
    if (!ADDRESS.test(address)) {
      patch({ error: 'Enter a valid 0x wallet address.' });
      return;
    }
    patch({ error: null, busy: 'faucet' });
    const g = nextGeneration();
    try {
      const result = await gatewayRequestFaucet(address);
      if (!isCurrent(g)) return;
      patch({ faucetHash: result.velm_tx ?? '', busy: null, step: 2 });
    } catch (e) {
      if (!isCurrent(g)) return;
      if (isFaucetOff(e)) {
        patch({
          faucetAvailable: false,
          error: 'This gateway has no faucet (mainnet). Fund the wallet yourself, then continue.',
          busy: null,
        });
      } else {
        patch({ error: errorText.general(e), busy: null });
      }
      return;
    }
    try {
      const balance = await chainTokenBalance();
      if (isCurrent(g)) patch({ balanceWei: balance.wei });
    } catch {
      // The balance shown before the claim stays; the next opening reads it again.
    }
  };

  const skipFaucet = () => {
    if (!isPositiveWei(live.current.balanceWei)) return;
    patch({ error: null, faucetSkipped: true, step: 2 });
  };

  const fund = () => {
    if (live.current.busy || live.current.stalled?.label === 'deposit') return;
    const amount = parseFundingAmount(live.current.depositAmount);
    if (!amount.ok) return patch({ error: amount.error });
    spend.request(chainOf(live.current), { kind: 'fund', amountLabel: velmLabel(amount.value), wei: amount.value });
  };

  const signCap = () => {
    if (live.current.busy) return;
    const amount = parseFundingAmount(live.current.capAmount);
    if (!amount.ok) return patch({ error: amount.error });
    const hours = parseCapHours(live.current.capHours);
    if (!hours.ok) return patch({ error: hours.error });
    spend.request(chainOf(live.current), {
      kind: 'cap',
      amountLabel: velmLabel(amount.value),
      wei: amount.value,
      hours: hours.value,
    });
  };

  const abandon = () => {
    flows.drop();
    patch({ busy: null, confirmAbandon: false });
    callbacks.current.onClose();
  };

  const requestClose = () => {
    const { busy, confirmAbandon } = live.current;
    if (!busy) callbacks.current.onClose();
    else if (!confirmAbandon) patch({ confirmAbandon: true });
    else abandon();
  };

  const stay = () => patch({ confirmAbandon: false });

  const goToStep = (n: Step) => {
    const s = live.current;
    if (s.busy || n === s.step) return;
    if (n === 1 || (n === 2 && stepOneDone(s)) || (n === 3 && s.depositDone)) patch({ step: n });
  };

  return {
    state,
    claimFaucet,
    skipFaucet,
    fund,
    signCap,
    /** The mainnet confirmation being shown, with what it will send. */
    confirmPending: spend.pending,
    confirmSpend: spend.confirm,
    cancelConfirm: spend.cancel,
    checkAgain,
    requestClose,
    stay,
    abandon,
    goToStep,
    setAddress: (address: string) => patch({ address }),
    setDepositAmount: (depositAmount: string) => patch({ depositAmount }),
    setCapAmount: (capAmount: string) => patch({ capAmount }),
    setCapHours: (capHours: string) => patch({ capHours }),
  };
}

export type FundingFlow = ReturnType<typeof useFundingFlow>;
