import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';
import { formatWei, parseTokenAmount } from '../shared/amounts';
import { shortenHash, shortenId } from '../shared/text';
import type { OtherSpend } from './flows';
import { confirmationChainName } from './rules';
import { AskToForget, ForgetSpend, QuietButton, Spinner, useFocusOnShow, WalletWait } from './pieces';
import { UNLOCK_MISSING, WAITING_FOR_GATEWAY, WAITING_FOR_NODE } from './funds';
import { REPLY_LOST, SPENDS_UNSAVED, STILL_PENDING, type KeptEnd } from './spendRecord';
import { isLocked, isZeroDeposit, remainingClock, useWithdrawal, type Withdrawal } from './useWithdrawal';
import './funding.css';

/**
 * The withdrawal card: deposited credit back to the wallet in two on-chain
 * steps around a timelock. It takes no props and reads its own data when it
 * mounts; the chat pillar's credit panel and the Settings wallet card each
 * mount one. A withdrawal that may still land is the page's, not the card's:
 * every card shows it and sends nothing until it settles or is forgotten.
 */
export function WithdrawCard() {
  const withdrawal = useWithdrawal();
  // Two cards can be in the page at once (the credit panel's and Settings'):
  // each names its own elements.
  const ids = useId();
  const { state, flow } = withdrawal;
  const busy = !flow.open;
  // While the confirmation asks, the balances and the form take no focus and
  // no input: what it names cannot be edited under it.
  const asking = withdrawal.pending !== null;
  const loading = state.loading || withdrawal.reading;
  return (
    <section class="wd-card" aria-labelledby={`${ids}-title`}>
      <h2 id={`${ids}-title`} class="fund-caps wd-title">
        withdraw
      </h2>
      <p class="text-dim wd-lead">Move deposited credit back to your wallet.</p>
      <div class="wd-balances" inert={asking}>
        <Balance label="deposited credit balance" wei={state.depositedWei} loading={loading}
          waiting={withdrawal.behind.deposited ? WAITING_FOR_GATEWAY : null} />
        <Balance label="wallet token balance" wei={state.walletWei} loading={loading}
          waiting={withdrawal.behind.wallet ? WAITING_FOR_NODE : null} />
      </div>
      {state.unlockAt !== null ? (
        <Locked withdrawal={withdrawal} busy={busy} inert={asking} />
      ) : (
        !flow.awaitingUnlock && <AmountForm withdrawal={withdrawal} busy={busy} inert={asking} ids={ids} />
      )}
      {withdrawal.pending && <Confirmation withdrawal={withdrawal} ids={ids} />}
      <PhaseLine withdrawal={withdrawal} />
      {flow.ended && <EndLine end={flow.ended} onDismiss={withdrawal.dismissEnd} />}
      {flow.others.map((other) => (
        <OtherLine key={other.id} other={other} withdrawal={withdrawal} />
      ))}
      {withdrawal.wait && (
        <WalletWait class="wd-note wd-wait" text={withdrawal.wait}
          onReadAgain={withdrawal.unreadable ? withdrawal.readAgain : null} />
      )}
      {withdrawal.unsaved && <p class="text-dim wd-note">{SPENDS_UNSAVED}</p>}
      {state.error && (
        <p class="wd-error" role="alert">
          {state.error}
        </p>
      )}
      {flow.unlockMissing && (
        <Unsettled text={UNLOCK_MISSING} onCheck={withdrawal.checkUnlockAgain}>
          {/* Initiating again restarts the time lock: it asks as for a transaction. */}
          <AskToForget label="forget" onForget={withdrawal.forgetUnlock} />
        </Unsettled>
      )}
      {flow.stalled && <StalledSpend hash={flow.stalled.hash} id={flow.stalled.id} onCheck={withdrawal.checkAgain} />}
      {state.loadErrors.map((text, i) => (
        <p key={i} class="wd-error" role="alert">
          {text}
        </p>
      ))}
    </section>
  );
}

/** What a withdrawal step's end says: landed or reverted, with its hash. */
function endText(end: { kind: string; status: string; hash: string | null }): string {
  const hash = shortenHash(end.hash ?? '');
  if (end.status === 'failed') return `${end.kind} transaction reverted · ${hash}`;
  return end.kind === 'complete' ? `withdrawal complete · ${hash}` : `initiation confirmed · ${hash}`;
}

/** How the current wallet's last withdrawal step ended, until the user dismisses it or sends another. */
function EndLine({ end, onDismiss }: { end: KeptEnd; onDismiss: () => void }) {
  const failed = end.status === 'failed';
  return (
    <div class={`wd-end ${failed ? 'wd-error' : ''}`}>
      <p class={`font-data wd-line ${failed ? '' : 'text-ok'}`} role={failed ? 'alert' : undefined}>
        {endText(end)}
      </p>
      <QuietButton onClick={onDismiss}>dismiss</QuietButton>
    </div>
  );
}

/** A step of a wallet the page has replaced since: under way, or how it ended, under its own address. */
function OtherLine({ other, withdrawal }: { other: OtherSpend; withdrawal: Withdrawal }) {
  const wallet = `wallet ${shortenId(other.address ?? '')}`;
  if (other.status === 'pending') {
    const what = other.hash
      ? `pending tx · ${shortenHash(other.hash)}`
      : other.stalled
        ? 'pending tx · hash lost'
        : `signing ${other.kind}_withdrawal…`;
    return (
      <div class="wd-other">
        <p class="font-data text-dim wd-line">
          {wallet} · {what}
        </p>
        {other.stalled && (
          <StalledSpend hash={other.hash} id={other.id} onCheck={() => withdrawal.checkOther(other.id)} />
        )}
      </div>
    );
  }
  return (
    <div class="wd-end">
      <p class="font-data text-dim wd-line">
        {wallet} · {endText(other)}
      </p>
      <QuietButton onClick={() => withdrawal.dismissOther(other.address)}>dismiss</QuietButton>
    </div>
  );
}

/**
 * A step whose last round of queries ended without a receipt: "check again"
 * and "forget this transaction" (which asks first). One whose hash was lost
 * with a reload can only be forgotten.
 */
function StalledSpend({ id, hash, onCheck }: { id: number; hash: string | null; onCheck: () => void }) {
  return (
    <Unsettled text={hash ? STILL_PENDING : REPLY_LOST} onCheck={hash ? onCheck : null}>
      <ForgetSpend id={id} />
    </Unsettled>
  );
}

/** Something the page waits on that its last reads did not settle: "check again", and the way to stop waiting. */
function Unsettled(props: { text: string; onCheck: (() => void) | null; children: ComponentChildren }) {
  return (
    <div class="wd-error wd-stalled">
      <p role="alert">{props.text}</p>
      <div class="wd-stalled-actions">
        {props.onCheck && (
          <QuietButton onClick={props.onCheck}>check again</QuietButton>
        )}
        {props.children}
      </div>
    </div>
  );
}

function Balance(props: { label: string; wei: string | null; loading: boolean; waiting: string | null }) {
  const { label, wei, loading } = props;
  return (
    <div class="wd-balance" aria-label={label}>
      <span class="fund-caps fund-label">{label}</span>
      {loading ? (
        <span class="text-dim">loading…</span>
      ) : wei !== null ? (
        <>
          <span class="font-data">{formatWei(wei)} VELM</span>
          <span class="font-data text-dim wd-raw">{wei} wei</span>
          {props.waiting && <span class="text-dim wd-raw">{props.waiting}</span>}
        </>
      ) : (
        <span class="text-dim">unavailable</span>
      )}
    </div>
  );
}

interface FormProps {
  withdrawal: Withdrawal;
  busy: boolean;
  inert: boolean;
}

/** `ids`: the card's prefix for element ids. */
function AmountForm({ withdrawal, busy, inert, ids }: FormProps & { ids: string }) {
  const { state, flow } = withdrawal;
  const zero = isZeroDeposit(state.depositedWei);
  const noDeposit = state.depositedWei === null;
  const wei = parseTokenAmount(state.amount);
  return (
    <div class="wd-form" inert={inert}>
      <label class="fund-caps fund-label" for={`${ids}-amount`}>
        amount (VELM)
      </label>
      <div class="wd-amount">
        <input
          id={`${ids}-amount`}
          class="fund-input"
          value={state.amount}
          placeholder="0.0"
          inputMode="decimal"
          autoComplete="off"
          disabled={busy}
          onInput={(e) => withdrawal.setAmount(e.currentTarget.value)}
        />
        <button type="button" class="fund-quiet" disabled={busy || noDeposit || zero} onClick={withdrawal.fillMax}>
          max
        </button>
      </div>
      {wei !== null && wei > 0n && <p class="font-data text-dim wd-wei">= {wei.toString()} wei</p>}
      <button type="button" class="fund-main" disabled={!flow.mayInitiate} onClick={withdrawal.requestInitiate}>
        initiate withdrawal
      </button>
      {zero && <p class="text-dim wd-note">zero deposited balance — fund your credit account first</p>}
      {noDeposit && !state.loading && (
        <p class="text-dim wd-note">deposited balance unavailable — cannot size the withdrawal</p>
      )}
      <p class="text-dim wd-note">
        the on-chain call starts the unlock timer for your deposited balance; after the timelock elapses, complete the
        withdrawal to receive funds in your wallet
      </p>
    </div>
  );
}

function Locked({ withdrawal, inert }: FormProps) {
  const { state, flow } = withdrawal;
  const locked = isLocked(state);
  const clock = remainingClock(state);
  return (
    <div class="wd-locked" inert={inert}>
      <span class="fund-caps fund-label">withdrawal locked</span>
      {locked ? (
        <>
          <span class="font-data wd-countdown" data-testid="withdraw-countdown">
            {clock}
          </span>
          <span class="fund-caps fund-label">unlocks · unix {state.unlockAt}</span>
        </>
      ) : (
        <span class="text-ok">timelock elapsed — ready to complete</span>
      )}
      <button
        type="button"
        class="fund-main"
        // Not while locked, nor with no credit deposited, nor while anything of the flow is under way.
        disabled={!flow.mayComplete}
        title={locked ? `timelock active · ${clock} remaining` : undefined}
        onClick={withdrawal.requestComplete}
      >
        complete withdrawal
      </button>
      {locked && (
        <p class="text-dim wd-note">
          timelock active — complete unlocks in <span class="font-data">{clock}</span>
        </p>
      )}
    </div>
  );
}

function Confirmation({ withdrawal, ids }: { withdrawal: Withdrawal; ids: string }) {
  const pending = withdrawal.pending!;
  const chain = confirmationChainName(withdrawal.pendingChain);
  const box = useFocusOnShow<HTMLDivElement>();
  return (
    <div ref={box} class="wd-confirm" role="alertdialog" aria-labelledby={`${ids}-confirm-title`}>
      <h3 id={`${ids}-confirm-title`} class="fund-caps text-ember">
        mainnet transaction
      </h3>
      <p class="font-data">chain: {chain}</p>
      <p class="font-data">
        action: <strong>{pending.kind === 'initiate' ? 'initiate withdrawal' : 'complete withdrawal'}</strong>
      </p>
      <p class="font-data">amount: {pending.amountLabel}</p>
      <p class="text-ember">funds are REAL on {chain} — not testnet.</p>
      <div class="fund-overlay-actions">
        <button type="button" class="fund-quiet" data-autofocus onClick={withdrawal.cancelConfirm}>
          cancel
        </button>
        <button type="button" class="fund-danger" onClick={withdrawal.confirm}>
          confirm
        </button>
      </div>
    </div>
  );
}

function PhaseLine({ withdrawal }: { withdrawal: Withdrawal }) {
  const { phase } = withdrawal.flow;
  if (phase.kind === 'none') return null;
  if (phase.kind === 'polling') {
    // It pulses while the chain is being asked; a stalled one waits for "check again".
    const pulse = withdrawal.flow.stalled ? '' : ' vc-pulse';
    const hash = phase.hash === null ? 'hash lost' : shortenHash(phase.hash);
    return <p class={`font-data text-dim wd-line${pulse}`}>pending tx · {hash}</p>;
  }
  return (
    <p class="font-data text-dim wd-line">
      <Spinner /> {phase.kind === 'initiating' ? 'signing initiate_withdrawal…' : 'signing complete_withdrawal…'}
    </p>
  );
}
