import { useRef, useState } from 'preact/hooks';
import { chainTxStatus } from '../bridge/commands';
import type { TxStatus } from '../bridge/records';
import { formatWeiExact } from '../shared/amounts';
import { sleep } from '../shared/time';
import { needsSpendConfirmation, type ChainReading } from './rules';

// What the funding dialog and the withdrawal card share around a spend: the
// mainnet confirmation that fixes what is sent, and the wait for a receipt.

/** The amount line of a confirmation: every decimal, since the held wei are what is sent. */
export const velmLabel = (wei: bigint): string => `${formatWeiExact(wei)} VELM`;

/** A spend as its confirmation names it; the flow's own members carry the parsed values it sends. */
export interface Spend {
  kind: string;
  amountLabel: string;
}

/**
 * The mainnet confirmation of a flow's spends. `request` takes a spend whose
 * inputs are already parsed: off mainnet it goes out at once, on mainnet (or
 * an unknown chain) it is held and shown until "confirm" sends that very
 * spend. Nothing is read from the inputs again, so what the box names is what
 * goes out, whatever the fields behind it hold by then. A second "confirm"
 * finds nothing held and sends nothing.
 */
export function useSpendConfirmation<S extends Spend>(send: (spend: S, confirmMainnet: boolean) => void) {
  const [pending, setPending] = useState<S | null>(null);
  const held = useRef<S | null>(null);
  const sender = useRef(send);
  sender.current = send;

  const hold = (spend: S | null) => {
    held.current = spend;
    setPending(spend);
  };

  return {
    /** The spend being confirmed, for the view. */
    pending,
    request(chain: ChainReading, spend: S) {
      if (needsSpendConfirmation(chain)) hold(spend);
      else sender.current(spend, false);
    },
    confirm() {
      const spend = held.current;
      hold(null);
      if (spend) sender.current(spend, true);
    },
    cancel: () => hold(null),
  };
}

export type SpendConfirmation<S extends Spend> = ReturnType<typeof useSpendConfirmation<S>>;

/** How a transaction is polled until its receipt settles it. */
export interface TxPollPolicy {
  /** Queries at most, one `intervalMs` apart. */
  limit: number;
  intervalMs: number;
  /** A rejected query: "pending" ends the poll with the line unsettled, "reject" fails the poll with it. */
  onQueryError: 'pending' | 'reject';
}

/**
 * Asks `chain_tx_status` about one transaction until it says "success" or
 * "failed"; anything else after `limit` queries (or a rejected query, when the
 * policy says so) comes back as "pending": not known to be done. `check`
 * runs after every awaited step and throws once the polling flow is stale;
 * `show` sees each status as it arrives.
 */
export async function pollTransaction(
  hash: string,
  policy: TxPollPolicy,
  check: () => void,
  show: (status: TxStatus['status']) => void = () => {},
): Promise<TxStatus['status']> {
  for (let query = 1; ; query += 1) {
    let status: TxStatus['status'];
    try {
      status = (await chainTxStatus(hash)).status;
    } catch (e) {
      check();
      if (policy.onQueryError === 'reject') throw e;
      return 'pending';
    }
    check();
    show(status);
    if (status === 'success' || status === 'failed') return status;
    if (query >= policy.limit) return 'pending';
    await sleep(policy.intervalMs);
    check();
  }
}
