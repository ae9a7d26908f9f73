import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  chainApprove,
  chainDeposit,
  chainInfo,
  chainTokenBalance,
  chainTxStatus,
  gatewayGetSessionStatus,
  gatewayRequestFaucet,
  walletSignSpendingCap,
  walletStatus,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import type { SessionStatusResponse, SpendingCapSessionResponse, TxStatus } from '../bridge/records';
import { formatWei, isTestnetChain } from '../shared/amounts';
import { sleep } from '../shared/time';
import {
  isFaucetOff,
  isPositiveWei,
  needsSpendConfirmation,
  parseCapHours,
  parseFundingAmount,
  type ChainReading,
} from './rules';

export type FundingBusy = 'faucet' | 'approve' | 'deposit' | 'cap';
export type Step = 1 | 2 | 3;

export interface TxLine {
  label: 'approve' | 'deposit' | 'velm_tx';
  hash: string;
  status: TxStatus['status'];
}

export interface ConfirmPending {
  kind: 'fund' | 'cap';
  amountLabel: string;
}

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
  confirmPending: ConfirmPending | null;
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
  confirmPending: null,
});

/** Each transaction line is asked about at most this often, this far apart: about two minutes. */
export const TX_POLL_LIMIT = 30;
export const TX_POLL_MS = 4000;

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
  const generation = useRef(0);
  const funded = useRef(false);
  const callbacks = useRef({ onClose, onFunded });
  callbacks.current = { onClose, onFunded };

  const patch = (change: Partial<FundingState>) => {
    live.current = { ...live.current, ...change };
    setState(live.current);
  };
  const nextGeneration = () => ++generation.current;
  const isCurrent = (g: number) => g === generation.current;

  // Layout effects: the reads start, and a closing drops them, in the same turn as the render.
  useLayoutEffect(() => {
    if (!open) {
      nextGeneration();
      return;
    }
    const g = nextGeneration();
    funded.current = false;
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

  // Whatever is in flight when the opener removes the dialog changes nothing.
  useLayoutEffect(() => () => void nextGeneration(), []);

  /** Asks about one line until it settles, a query fails, the flow is superseded or the limit is reached. */
  async function pollLine(line: TxLine, g: number, show: (line: TxLine) => void): Promise<TxLine> {
    for (let query = 0; query < TX_POLL_LIMIT; query += 1) {
      let status: TxStatus['status'];
      try {
        status = (await chainTxStatus(line.hash)).status;
      } catch {
        return line;
      }
      if (!isCurrent(g)) return line;
      line = { ...line, status };
      show(line);
      if (status !== 'pending') return line;
      await sleep(TX_POLL_MS);
      if (!isCurrent(g)) return line;
    }
    return line;
  }

  async function approveAndDeposit(wei: bigint, confirmMainnet: boolean) {
    const amount = wei.toString();
    patch({ error: null, txLines: [], busy: 'approve' });
    const g = nextGeneration();
    try {
      const approved = await chainApprove(amount, confirmMainnet);
      if (!isCurrent(g)) return;
      let approve: TxLine = { label: 'approve', hash: approved.txHash, status: 'pending' };
      patch({ txLines: [approve] });
      approve = await pollLine(approve, g, (line) => patch({ txLines: [line] }));
      if (!isCurrent(g)) return;
      if (approve.status === 'failed') throw `approve transaction failed on-chain (${approve.hash})`;

      patch({ busy: 'deposit' });
      const deposited = await chainDeposit(amount, confirmMainnet);
      if (!isCurrent(g)) return;
      let deposit: TxLine = { label: 'deposit', hash: deposited.txHash, status: 'pending' };
      patch({ txLines: [approve, deposit] });
      deposit = await pollLine(deposit, g, (line) => patch({ txLines: [approve, line] }));
      if (!isCurrent(g)) return;
      if (deposit.status === 'failed') throw `deposit transaction failed on-chain (${deposit.hash})`;

      patch({ depositDone: true, busy: null, step: 3 });
    } catch (e) {
      if (isCurrent(g)) patch({ error: errorText.general(e), busy: null });
    }
  }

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
    const amount = parseFundingAmount(live.current.depositAmount);
    if (!amount.ok) return patch({ error: amount.error });
    if (needsSpendConfirmation(chainOf(live.current))) {
      return patch({ confirmPending: { kind: 'fund', amountLabel: `${formatWei(amount.value.toString())} VELM` } });
    }
    void approveAndDeposit(amount.value, false);
  };

  const signCap = () => {
    const amount = parseFundingAmount(live.current.capAmount);
    if (!amount.ok) return patch({ error: amount.error });
    const hours = parseCapHours(live.current.capHours);
    if (!hours.ok) return patch({ error: hours.error });
    if (needsSpendConfirmation(chainOf(live.current))) {
      return patch({ confirmPending: { kind: 'cap', amountLabel: `${formatWei(amount.value.toString())} VELM` } });
    }
    void sign(amount.value, hours.value);
  };

  const confirmSpend = () => {
    const pending = live.current.confirmPending;
    patch({ confirmPending: null });
    if (!pending) return;
    if (pending.kind === 'fund') {
      const amount = parseFundingAmount(live.current.depositAmount);
      if (amount.ok) void approveAndDeposit(amount.value, true);
    } else {
      const amount = parseFundingAmount(live.current.capAmount);
      const hours = parseCapHours(live.current.capHours);
      if (amount.ok && hours.ok) void sign(amount.value, hours.value);
    }
  };

  const cancelConfirm = () => patch({ confirmPending: null });

  const abandon = () => {
    nextGeneration();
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
    confirmSpend,
    cancelConfirm,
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
