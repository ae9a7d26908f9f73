import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { chainTokenBalance, walletSessionInfo, walletSignIn } from '../../bridge/commands';
import { formatWeiExact } from '../../shared/amounts';
import { useRunGuard } from '../../shared/guard';

// Advice before a send: is the gateway session still good, and does the wallet
// hold enough for the message being typed? The gateway decides for itself when
// the job arrives; this only spares the user a send that is bound to fail.

/** A reading younger than this is used as it is. */
export const PREFLIGHT_CACHE_MS = 30_000;
/** Typing re-checks only when the length enters another block of this many characters. */
export const INPUT_BLOCK_CHARS = 500;
/** A session with at most this many seconds left draws a warning. */
export const EXPIRY_WARNING_SECONDS = 600;

export type PreflightLevel = 'ok' | 'warn' | 'block';
export type PreflightReason = 'session_expired' | 'insufficient_balance' | 'session_expiring';
export type PreflightAction = 'renew' | 'topup';

export interface PreflightSnapshot {
  secondsRemaining: number;
  balanceWei: bigint;
  /** Unix ms of the reading. */
  fetchedAt: number;
}

export interface Verdict {
  level: PreflightLevel;
  reasons: PreflightReason[];
  message: string;
}

const OK: Verdict = { level: 'ok', reasons: [], message: '' };

/** The session's remaining seconds; 0 for anything that is not a finite number. */
export function readSeconds(reply: unknown): number {
  const value = (reply as { secondsRemaining?: unknown } | null)?.secondsRemaining;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The wallet balance in wei; 0 for anything that is not an integer, and never below 0. */
export function readBalance(reply: unknown): bigint {
  const value = (reply as { wei?: unknown } | null)?.wei;
  let wei = 0n;
  if (typeof value === 'string' && /^-?\d+$/.test(value.trim())) wei = BigInt(value.trim());
  else if (typeof value === 'number' && Number.isSafeInteger(value)) wei = BigInt(value);
  return wei < 0n ? 0n : wei;
}

/** Price per token times the typed length's tokens (a quarter, rounded up; empty is 0); null without a price. */
export function estimateInputWei(pricePerTokenWei: string | null | undefined, inputLength: number): bigint | null {
  const price = pricePerTokenWei?.trim();
  if (!price || !/^-?\d+$/.test(price)) return null;
  return BigInt(price) * BigInt(Math.ceil(Math.max(inputLength, 0) / 4));
}

/** What the shown reading says about sending; no reading says ok. */
export function verdictFor(snapshot: PreflightSnapshot | null, estimateWei: bigint | null): Verdict {
  if (!snapshot) return OK;
  const { secondsRemaining, balanceWei } = snapshot;
  if (secondsRemaining <= 0) {
    return { level: 'block', reasons: ['session_expired'], message: 'Gateway session expired — sign in again.' };
  }
  if (balanceWei === 0n) {
    return { level: 'block', reasons: ['insufficient_balance'], message: 'No spendable credit.' };
  }
  const reasons: PreflightReason[] = [];
  const sentences: string[] = [];
  if (estimateWei !== null && balanceWei < estimateWei) {
    reasons.push('insufficient_balance');
    sentences.push(
      `Low balance — this message is estimated at ~${formatWeiExact(estimateWei)} VELM and you have ${formatWeiExact(balanceWei)} VELM spendable.`,
    );
  }
  if (secondsRemaining <= EXPIRY_WARNING_SECONDS) {
    reasons.push('session_expiring');
    sentences.push(`Gateway session expires in ~${Math.max(1, Math.ceil(secondsRemaining / 60))} min.`);
  }
  return { level: reasons.length ? 'warn' : 'ok', reasons, message: sentences.join(' ') };
}

/** Renew for a session reason, then top up for the balance; none while ok. */
export function actionsFor(verdict: Verdict): PreflightAction[] {
  if (verdict.level === 'ok') return [];
  const actions: PreflightAction[] = [];
  if (verdict.reasons.includes('session_expired') || verdict.reasons.includes('session_expiring')) actions.push('renew');
  if (verdict.reasons.includes('insufficient_balance')) actions.push('topup');
  return actions;
}

export type ReadSnapshot = () => Promise<{ session: unknown; balance: unknown }>;

const readNative: ReadSnapshot = async () => {
  const [session, balance] = await Promise.all([walletSessionInfo(), chainTokenBalance()]);
  return { session, balance };
};

/**
 * The cached reading: at most one in flight, shared by every caller, forced or
 * not; a failed reading gives null and leaves the cache as it was.
 */
export class PreflightReader {
  #cache: PreflightSnapshot | null = null;
  #inFlight: Promise<PreflightSnapshot | null> | null = null;

  constructor(
    private readonly read: ReadSnapshot = readNative,
    private readonly now: () => number = Date.now,
  ) {}

  snapshot(force: boolean): Promise<PreflightSnapshot | null> {
    const cached = this.#cache;
    if (!force && cached && this.now() - cached.fetchedAt < PREFLIGHT_CACHE_MS) return Promise.resolve(cached);
    if (this.#inFlight) return this.#inFlight;
    const reading = this.read().then(
      ({ session, balance }) => {
        const snapshot = { secondsRemaining: readSeconds(session), balanceWei: readBalance(balance), fetchedAt: this.now() };
        this.#cache = snapshot;
        return snapshot;
      },
      () => null,
    );
    const tracked = reading.finally(() => {
      if (this.#inFlight === tracked) this.#inFlight = null;
    });
    this.#inFlight = tracked;
    return tracked;
  }
}

export interface PreflightInputs {
  /** The selected model's median price per token in wei; null when the model is not listed. */
  pricePerTokenWei: string | null;
  /** The composer's text length in UTF-16 units. */
  inputLength: number;
  /** Only while the chat's gate is ready. */
  enabled: boolean;
  reader?: PreflightReader;
}

export interface CreditPreflight extends Verdict {
  blocked: boolean;
  actions: PreflightAction[];
  busy: boolean;
  /** A fresh verdict for sending; a reading that fails never blocks. */
  preflight: () => Promise<PreflightLevel>;
  /** Re-reads, bypassing the cache. */
  refresh: () => Promise<PreflightSnapshot | null>;
  /** Signs in again; true on success (and then re-reads). */
  renew: () => Promise<boolean>;
}

/** The chat's credit preflight, kept for as long as the view that holds it. */
export function useCreditPreflight({ pricePerTokenWei, inputLength, enabled, reader: given }: PreflightInputs): CreditPreflight {
  const reader = useRef(given ?? new PreflightReader()).current;
  const [shown, setShown] = useState<PreflightSnapshot | null>(null);
  const [busy, setBusy] = useState(false);
  // Its tickets mark the gate's openings and closings; it ends with the view.
  const guard = useRunGuard();
  const inputs = useRef({ pricePerTokenWei, inputLength, enabled });
  inputs.current = { pricePerTokenWei, inputLength, enabled };
  // Taken anew when `enabled` changes: a reading begun before then is not shown.
  const sinceEnabled = useRef<() => boolean>(() => false);

  const show = useCallback(
    async (force: boolean): Promise<PreflightSnapshot | null> => {
      if (!inputs.current.enabled) {
        setShown(null);
        return null;
      }
      const current = sinceEnabled.current;
      const snapshot = await reader.snapshot(force);
      if (current()) setShown(snapshot);
      return snapshot;
    },
    [reader],
  );

  // At mount and whenever the gate opens or closes: a fresh reading.
  useEffect(() => {
    sinceEnabled.current = guard.ticket();
    void show(true);
  }, [enabled, show, guard]);

  useEffect(() => {
    if (!enabled) return;
    const onFocus = () => void show(false);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [enabled, show]);

  const block = Math.floor(Math.max(inputLength, 0) / INPUT_BLOCK_CHARS);
  useEffect(() => {
    void show(false);
  }, [block, show]);

  const verdict = verdictFor(shown, estimateInputWei(pricePerTokenWei, inputLength));

  const preflight = useCallback(async (): Promise<PreflightLevel> => {
    const snapshot = await show(false);
    if (!snapshot) return 'ok';
    const { pricePerTokenWei: price, inputLength: length } = inputs.current;
    return verdictFor(snapshot, estimateInputWei(price, length)).level;
  }, [show]);

  const refresh = useCallback(() => show(true), [show]);

  const renew = useCallback(async (): Promise<boolean> => {
    setBusy(true);
    try {
      await walletSignIn();
      await show(true);
      return true;
    } catch {
      return false;
    } finally {
      if (guard.alive) setBusy(false);
    }
  }, [show, guard]);

  return {
    ...verdict,
    blocked: verdict.level === 'block',
    actions: actionsFor(verdict),
    busy,
    preflight,
    refresh,
    renew,
  };
}
