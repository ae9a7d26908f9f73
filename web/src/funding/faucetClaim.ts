import { gatewayRequestFaucet } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { Snapshot, type Observable } from '../shared/snapshot';
import { funds } from './funds';
import { isFaucetOff } from './rules';

// A claim at the faucet is the page's while it is out, not the dialog's that
// sent it. The dialog can be closed (or abandoned) and opened again, from the
// same view or the other one, while the gateway still works on the request:
// every opening then shows the claim under way, and none sends a second one
// until it answers. Its answer waits here until an opening has shown it.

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
  /** The address the claim was sent for. */
  readonly address: string;
  /** Null while the request is out. */
  readonly answer: FaucetAnswer | null;
  /** An opening of the dialog has shown the answer. */
  readonly shown: boolean;
}

export class FaucetClaim {
  /** The newest claim: out, answered and waiting to be shown, or shown. */
  readonly #claim = new Snapshot<FaucetClaimEntry | null>(null);
  #nextId = 1;
  /** Bumped by `clear`, so a claim of an earlier holder changes nothing. */
  #era = 0;

  get state(): Observable<FaucetClaimEntry | null> {
    return this.#claim;
  }

  get(): FaucetClaimEntry | null {
    return this.#claim.get();
  }

  /** The claim still out, if any. */
  out(): FaucetClaimEntry | null {
    const claim = this.get();
    return claim && claim.answer === null ? claim : null;
  }

  /**
   * Sends a claim for `address`, unless one is still out: then that one is
   * the answer, whatever address it names (`sent` false). Listeners are told
   * of the new claim before this returns.
   */
  claim(address: string): { id: number; sent: boolean } {
    const out = this.out();
    if (out) return { id: out.id, sent: false };
    const id = this.#nextId++;
    const era = this.#era;
    this.#claim.set({ id, address, answer: null, shown: false });
    let reply: Promise<{ velm_tx?: string | null } | null>;
    try {
      reply = gatewayRequestFaucet(address);
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.then(
      (result) => {
        if (era !== this.#era) return;
        this.#answer(id, { kind: 'claimed', hash: result?.velm_tx ?? '' });
        // Once for the page, whichever opening (if any) shows the claim; a
        // failed read keeps the balance shown, and the next opening reads it again.
        void funds.readWallet().catch(() => {});
      },
      (error: unknown) => {
        if (era !== this.#era) return;
        this.#answer(id, isFaucetOff(error) ? { kind: 'off' } : { kind: 'refused', error: errorText.general(error) });
      },
    );
    return { id, sent: true };
  }

  /** An opening showed the answer of claim `id`: later openings start over. */
  shown(id: number): void {
    const claim = this.get();
    if (claim?.id === id && claim.answer !== null && !claim.shown) this.#claim.set({ ...claim, shown: true });
  }

  /** Forgets every claim (tests): answers still to come change nothing. */
  clear(): void {
    this.#era += 1;
    this.#claim.set(null);
  }

  #answer(id: number, answer: FaucetAnswer): void {
    const claim = this.get();
    if (claim?.id === id) this.#claim.set({ ...claim, answer });
  }
}

/** The page's faucet claim. */
export const faucetClaim = new FaucetClaim();
