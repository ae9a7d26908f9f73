import { gatewayRequestFaucet } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { Snapshot, type Observable } from '../shared/snapshot';
import { funds } from './funds';
import { isFaucetOff } from './rules';
import { pageWallet, sameAddress, type PageWallet } from './wallet';

// A claim at the faucet is the page's while it is out, not the dialog's that
// sent it: the dialog may be closed and opened again, from either view, while
// the gateway works on it; every opening then shows it under way, none sends
// a second until it answers, and its answer waits here until one showed it.
// It is the wallet's that was the page's when it went out: another wallet's
// openings neither wait for it nor take its answer as their own.

/** How the gateway answered a claim. */
export type FaucetAnswer =
  /** The tokens went out; `hash` is the token transaction's ("" when the reply names none). */
  | { kind: 'claimed'; hash: string }
  /** The gateway has no faucet: the wallet is funded by hand. */
  | { kind: 'off' }
  /** Any other rejection, as its text. */
  | { kind: 'refused'; error: string };

export interface FaucetClaimEntry {
  /** Unique for the page's life. */
  readonly id: number;
  /** The wallet that was the page's when the claim went out. */
  readonly wallet: string | null;
  /** The address the claim was sent for. */
  readonly address: string;
  /** Null while the request is out. */
  readonly answer: FaucetAnswer | null;
  /** An opening of the dialog has shown the answer. */
  readonly shown: boolean;
}

class FaucetClaim {
  /** The newest claim of each wallet: out, answered and waiting to be shown, or shown. */
  readonly #claims = new Snapshot<readonly FaucetClaimEntry[]>([]);
  #nextId = 1;
  /** Bumped by `clear`, so a claim of an earlier holder changes nothing. */
  #era = 0;

  constructor(private readonly wallet: PageWallet = pageWallet) {}

  /** Every wallet's newest claim. */
  get state(): Observable<readonly FaucetClaimEntry[]> {
    return this.#claims;
  }

  /** The current wallet's newest claim, or null. */
  get(): FaucetClaimEntry | null {
    const { address } = this.wallet.get();
    return this.#claims.get().find((c) => sameAddress(c.wallet, address)) ?? null;
  }

  /**
   * Sends a claim for `address` as the current wallet's, unless one of its
   * own is still out: then that one is the answer, whatever address it names
   * (`sent` false). Another wallet's claim holds nothing of this one's.
   * Listeners are told of the new claim before this returns. Nothing is sent
   * until a status read has named the stored key, nor while a key operation
   * may be changing it (id 0).
   */
  claim(address: string): { id: number; sent: boolean } {
    const mine = this.get();
    if (mine?.answer === null) return { id: mine.id, sent: false };
    const { address: wallet, settled } = this.wallet.get();
    if (!settled) return { id: 0, sent: false };
    const id = this.#nextId++;
    const era = this.#era;
    this.#put({ id, wallet, address, answer: null, shown: false });
    let reply: Promise<{ velm_tx?: string | null } | null>;
    try {
      reply = gatewayRequestFaucet(address);
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.then(
      (result) => {
        if (era !== this.#era) return;
        this.#change(id, { answer: { kind: 'claimed', hash: result?.velm_tx ?? '' } });
        // Once for the page, whichever opening (if any) shows the claim; a
        // failed read keeps the balance shown, and the next opening reads it
        // again. Another wallet's balance is not the page's to read.
        if (this.wallet.isCurrent(wallet)) funds.walletFunded();
      },
      (error: unknown) => {
        if (era !== this.#era) return;
        const answer: FaucetAnswer = isFaucetOff(error)
          ? { kind: 'off' }
          : { kind: 'refused', error: errorText.general(error) };
        this.#change(id, { answer });
      },
    );
    return { id, sent: true };
  }

  /** An opening showed the answer of claim `id`: later openings start over. */
  shown(id: number): void {
    const claim = this.#claims.get().find((c) => c.id === id);
    if (claim && claim.answer !== null && !claim.shown) this.#change(id, { shown: true });
  }

  /** Forgets every claim (tests): answers still to come change nothing. */
  clear(): void {
    this.#era += 1;
    this.#claims.set([]);
  }

  #put(claim: FaucetClaimEntry): void {
    this.#claims.set([...this.#claims.get().filter((c) => !sameAddress(c.wallet, claim.wallet)), claim]);
  }

  #change(id: number, change: Partial<FaucetClaimEntry>): void {
    this.#claims.set(this.#claims.get().map((c) => (c.id === id ? { ...c, ...change } : c)));
  }
}

/** The page's faucet claims. */
export const faucetClaim = new FaucetClaim();
