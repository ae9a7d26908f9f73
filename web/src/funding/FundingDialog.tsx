import type { ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import { BrandMark } from '../shared/BrandMark';
import { Modal } from '../shared/Modal';
import { formatWei } from '../shared/amounts';
import { shortenId, shortenTxHash } from '../shared/text';
import type { FaucetClaimEntry } from './faucetClaim';
import type { OtherSpend } from './flows';
import { formatUtcMinute } from '../shared/time';
import { confirmationChainName } from './rules';
import { WALLET_UNREADABLE } from './wallet';
import { SPENDS_UNSAVED } from './spendRecord';
import {
  bannerOf,
  canCheckAgain,
  linesOf,
  progressOf,
  stepOneDone,
  useFundingFlow,
  type FundingFlow,
  type FundingProps,
  type Step,
  type TxLine,
} from './useFundingFlow';
import { ForgetSpend, QuietButton, Spinner, useFocusOnShow, WalletWait } from './pieces';
import './funding.css';

export type { FundingProps as FundingDialogProps } from './useFundingFlow';

type CardState = 'done' | 'active' | 'locked';

const velm = (wei: string) => `${formatWei(wei)} VELM`;

/**
 * The "fund credit" dialog: wallet tokens, approve + deposit, spending cap.
 * The opener keeps it mounted and flips `open`; each opening starts over.
 */
export function FundingDialog(props: FundingProps) {
  const flow = useFundingFlow(props);
  const { state, requestClose } = flow;
  const panel = useRef<HTMLDivElement>(null);

  if (!props.open) return null;
  // While an overlay asks, the panel behind it takes no focus and no input:
  // what the confirmation names cannot be edited under it.
  const asking = flow.confirmPending !== null || state.confirmAbandon;

  // Every way out asks first while a transaction is in flight. Escape with
  // the mainnet confirmation open answers the confirmation ("cancel") and
  // leaves the dialog open.
  return (
    <Modal
      label="fund credit"
      layerClass="fund-layer"
      testId="fund-backdrop"
      onClose={requestClose}
      onEscape={() => (flow.confirmPending ? flow.cancelConfirm() : requestClose())}
      initialFocus={panel}
    >
      <div ref={panel} class="fund-panel shadow-glow" tabIndex={-1} data-focus-home>
        <header class="fund-header" inert={asking}>
          <BrandMark size={22} class="text-iris" />
          <h2 id="fund-title" class="fund-caps fund-title">
            fund credit
          </h2>
          <button type="button" class="fund-close" aria-label="Close" onClick={requestClose}>
            ✕
          </button>
        </header>
        <div class="fund-body" inert={asking}>
          <Body flow={flow} />
        </div>
        {flow.confirmPending && <MainnetConfirmation flow={flow} />}
        {state.confirmAbandon && <AbandonPrompt flow={flow} />}
      </div>
    </Modal>
  );
}

function Body({ flow }: { flow: FundingFlow }) {
  const { state } = flow;
  if (!state.probed) return <p class="fund-caps text-dim">probing wallet…</p>;
  if (!state.hasKey) {
    // A read that failed says nothing of whether a key is stored.
    return (
      <div class="fund-nokey">
        {state.unread ? (
          <>
            <DialogWait flow={flow} text={WALLET_UNREADABLE} detail={state.error} />
            {/* A deposit still out is the page's, waiting for the wallet to be read. */}
            {flow.heldDeposit && (
              <ul class="fund-txs">
                <TxLineRow line={{ label: 'deposit', hash: flow.heldDeposit.hash, status: 'pending' }} />
              </ul>
            )}
          </>
        ) : (
          <>
            <DialogWait flow={flow} />
            <p class="fund-caps">no wallet key found</p>
            <p class="text-dim">Create or import a wallet first — funding needs your signed key.</p>
          </>
        )}
        <QuietButton onClick={flow.requestClose}>back to wallet setup</QuietButton>
      </div>
    );
  }
  const progress = progressOf(state);
  const failed = flow.flows.fund.failed;
  const banner = bannerOf(state, flow.heldDeposit, failed);
  // The banner tells the wallet's failed spend (not an error of this opening): it can be dismissed.
  const toldFailure = failed !== null && state.error === null && !(flow.heldDeposit && state.busy === null);
  const card1: CardState = stepOneDone(state) ? 'done' : 'active';
  // A deposit that may still land keeps card 2 open whatever step 1 says, so
  // "check again" is there even with an empty wallet.
  const card2: CardState = state.depositDone
    ? 'done'
    : stepOneDone(state) || flow.heldDeposit
      ? 'active'
      : 'locked';
  const card3: CardState = state.capSession ? 'done' : state.depositDone ? 'active' : 'locked';
  return (
    <>
      {banner && (
        <div class="fund-error fund-told">
          <p role="alert">{banner}</p>
          {toldFailure && (
            <QuietButton onClick={flow.dismissFailure}>dismiss</QuietButton>
          )}
        </div>
      )}
      <DialogWait flow={flow} />
      {flow.flows.unsaved && <p class="fund-told text-dim">{SPENDS_UNSAVED}</p>}
      <OtherWallets flow={flow} />
      <StepIndicator flow={flow} progress={progress} />
      <StepCard n={1} state={card1} current={state.step === 1}
        title={flow.faucetOffered ? 'faucet · testnet VELM' : 'fund wallet · self-funding'}>
        <WalletTokens flow={flow} />
      </StepCard>
      <StepCard n={2} state={card2} current={state.step === 2} title="approve + deposit">
        <Deposit flow={flow} />
      </StepCard>
      <StepCard n={3} state={card3} current={state.step === 3} title="spending cap · no gas">
        <SpendingCap flow={flow} />
      </StepCard>
      <p class="fund-caps fund-footer">
        {flow.funds.chain.isMainnet
          ? `mainnet $VELM · real value on ${flow.funds.chain.chainName ?? 'Arbitrum One'}`
          : 'testnet $VELM · no real value'}
      </p>
    </>
  );
}

/** Why spends wait for the wallet (`text` in place of the page's reason): "read again" when it could not be read. */
function DialogWait({ flow, text, detail }: { flow: FundingFlow; text?: string; detail?: string | null }) {
  const wait = text ?? flow.flows.wait;
  if (!wait) return null;
  const unreadable = text !== undefined || flow.flows.reading === 'unreadable';
  return <WalletWait class="fund-told" text={wait} detail={detail} onReadAgain={unreadable ? flow.readAgain : null} />;
}

function StepIndicator({ flow, progress }: { flow: FundingFlow; progress: Step }) {
  const { state } = flow;
  return (
    <ol class="fund-steps">
      {([1, 2, 3] as const).map((n) => (
        <li key={n} class="fund-steps-item">
          {n > 1 && <span class={`fund-steps-line${progress >= n ? ' fund-steps-line-on' : ''}`} />}
          <button
            type="button"
            class={`fund-marker${state.step === n ? ' fund-marker-current' : ''}${n <= progress ? ' fund-marker-reachable' : ''}`}
            aria-label={`Go to step ${n}`}
            aria-current={state.step === n ? 'step' : undefined}
            disabled={state.busy !== null}
            onClick={() => flow.goToStep(n)}
          >
            {n}
          </button>
        </li>
      ))}
    </ol>
  );
}

function StepCard(props: { n: Step; title: string; state: CardState; current: boolean; children: ComponentChildren }) {
  const locked = props.state === 'locked';
  return (
    <section
      class={`fund-card${props.current ? ' fund-card-current' : ''}${locked ? ' fund-card-locked' : ''}`}
      aria-label={props.title}
      data-state={props.state}
    >
      <header class="fund-card-head">
        <span class="fund-badge">{props.state === 'done' ? '✓' : props.n}</span>
        <h3 class="fund-caps fund-card-title">{props.title}</h3>
        {locked && <span class="fund-caps fund-tag">locked</span>}
      </header>
      <div class="fund-card-body" inert={locked}>
        {props.children}
      </div>
    </section>
  );
}

function Field(props: {
  label: string;
  value: string;
  placeholder: string;
  inputMode: 'decimal' | 'numeric' | 'text';
  onInput: (value: string) => void;
  disabled: boolean;
  narrow?: boolean;
}) {
  return (
    <label class={`fund-field${props.narrow ? ' fund-field-narrow' : ''}`}>
      <span class="fund-caps fund-label">{props.label}</span>
      <input
        class="fund-input"
        value={props.value}
        placeholder={props.placeholder}
        inputMode={props.inputMode}
        autoComplete="off"
        spellcheck={false}
        disabled={props.disabled}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
    </label>
  );
}

function MainButton(props: { onClick: () => void; disabled: boolean; busyLabel?: string; children: string }) {
  return (
    <button type="button" class="fund-main" disabled={props.disabled} onClick={props.onClick}>
      {props.busyLabel ? (
        <>
          <Spinner /> {props.busyLabel}
        </>
      ) : (
        props.children
      )}
    </button>
  );
}

function TxLineRow({ line }: { line: TxLine }) {
  const mark = line.status === 'success' ? '✓' : line.status === 'failed' ? '✕' : '◌';
  const tone = line.status === 'success' ? 'text-ok' : line.status === 'failed' ? 'text-ember' : 'text-dim';
  return (
    <li class="fund-tx" data-status={line.status}>
      <span class={tone} aria-hidden="true">
        {mark}
      </span>
      <span class="fund-caps fund-tx-label">{line.label}</span>
      {line.hash !== null && (
        <span class="font-data fund-tx-hash" title={line.hash}>
          {shortenTxHash(line.hash)}
        </span>
      )}
      {line.status === 'pending' && <span class="fund-caps fund-tag vc-pulse">pending</span>}
    </li>
  );
}

function WalletTokens({ flow }: { flow: FundingFlow }) {
  const { state } = flow;
  const busy = state.busy !== null;
  const balanceWei = flow.funds.wallet;
  const positive = flow.flows.faucet.maySkip;
  return (
    <>
      <div class="fund-value">
        <span class="fund-caps fund-label">velm balance</span>
        <span class="font-data">{balanceWei === null ? '—' : velm(balanceWei)}</span>
      </div>
      {flow.faucetOffered ? (
        <>
          <Field label="Wallet address" value={state.address} placeholder="0x…" inputMode="text"
            onInput={flow.setAddress} disabled={busy} />
          {state.faucetHash !== null && (
            <ul class="fund-txs">
              <TxLineRow line={{ label: 'velm_tx', hash: state.faucetHash, status: 'success' }} />
            </ul>
          )}
          <MainButton onClick={flow.claimFaucet} disabled={busy || !flow.flows.faucet.mayClaim}
            busyLabel={state.busy === 'faucet' ? 'claiming…' : undefined}>
            claim from faucet
          </MainButton>
          {positive && !stepOneDone(state) && (
            <QuietButton onClick={flow.skipFaucet}>skip</QuietButton>
          )}
        </>
      ) : (
        <>
          <p class="fund-text">
            This gateway runs on <strong>{flow.funds.chain.chainName ?? 'mainnet'}</strong> and offers no faucet. Fund your
            wallet yourself, then continue:
          </p>
          <ol class="fund-text fund-list">
            <li>
              Send $VELM (and a little ETH for gas) to{' '}
              <span class="font-data fund-address">{flow.flows.address ?? state.address}</span>{' '}
              from any exchange or wallet you control.
            </li>
            <li>Buy $VELM on a DEX or bridge tokens in if the balance is zero.</li>
            <li>Wait for the balance above to update, then continue.</li>
          </ol>
          <MainButton onClick={flow.skipFaucet} disabled={busy || !positive}>
            continue
          </MainButton>
          {!positive && <p class="fund-hint text-dim">wallet balance must be positive to continue</p>}
        </>
      )}
    </>
  );
}

/**
 * Other wallets' claims and spends, under their own addresses, outside the
 * step cards: a locked card takes no input, and each line's actions must be
 * reachable whatever this wallet's step.
 */
function OtherWallets({ flow }: { flow: FundingFlow }) {
  const { faucet, fund } = flow.flows;
  if (faucet.others.length === 0 && fund.others.length === 0) return null;
  return (
    <div class="fund-others" aria-label="other wallets">
      {faucet.others.map((claim) => (
        <OtherClaim key={claim.id} claim={claim} onDismiss={() => flow.dismissOtherClaim(claim.id)} />
      ))}
      {fund.others.map((other) => (
        <OtherFundSpend key={other.id} other={other} flow={flow} />
      ))}
    </div>
  );
}

/** Another wallet's faucet claim: under way, or its answer, under its own address. */
function OtherClaim({ claim, onDismiss }: { claim: FaucetClaimEntry; onDismiss: () => void }) {
  const { answer } = claim;
  const what =
    answer === null
      ? 'claiming…'
      : answer.kind === 'claimed'
        ? `velm_tx ${answer.hash ? shortenTxHash(answer.hash) : '—'}`
        : answer.kind === 'off'
          ? 'no faucet on this gateway'
          : answer.error;
  return (
    <div class="fund-other">
      <p class="font-data text-dim">
        faucet claim of wallet {shortenId(claim.wallet ?? '')} · {what}
      </p>
      {answer !== null && (
        <QuietButton onClick={onDismiss}>dismiss</QuietButton>
      )}
    </div>
  );
}

/**
 * Another wallet's approve or deposit: under way, or how it ended, under its
 * own address. Once a round ended without its receipt: "check again" and
 * "forget this transaction" (which asks first).
 */
function OtherFundSpend({ other, flow }: { other: OtherSpend; flow: FundingFlow }) {
  const what = other.status === 'pending' ? 'pending' : other.status === 'success' ? 'confirmed' : 'failed on-chain';
  const hash = other.hash ? shortenTxHash(other.hash) : other.stalled ? 'hash lost' : 'sending';
  return (
    <div class="fund-other">
      <p class="font-data text-dim">
        {other.kind} of wallet {shortenId(other.address ?? '')} · {hash} · {what}
      </p>
      {other.status !== 'pending' && (
        <QuietButton onClick={() => flow.dismissOtherSpend(other.address)}>dismiss</QuietButton>
      )}
      {other.stalled && other.hash && (
        <QuietButton onClick={() => flow.checkOtherSpend(other.id)}>check again</QuietButton>
      )}
      {other.stalled && <ForgetSpend id={other.id} />}
    </div>
  );
}

function Deposit({ flow }: { flow: FundingFlow }) {
  const { state, heldDeposit } = flow;
  const busy = state.busy !== null;
  const busyLabel = state.busy === 'approve' ? 'approving…' : state.busy === 'deposit' ? 'depositing…' : undefined;
  const lines = linesOf(state, heldDeposit, flow.flows.fund.failed);
  return (
    <>
      <Field label="Deposit amount in VELM" value={state.depositAmount} placeholder="amount in VELM"
        inputMode="decimal" onInput={flow.setDepositAmount} disabled={busy || state.stalledApprove !== null} />
      {lines.length > 0 && (
        <ul class="fund-txs">
          {lines.map((line) => (
            <TxLineRow key={line.label} line={line} />
          ))}
        </ul>
      )}
      {canCheckAgain(state, heldDeposit) && (
        <div class="fund-recheck">
          <QuietButton onClick={flow.checkAgain}>check again</QuietButton>
          {heldDeposit && (
            <ForgetSpend key={heldDeposit.id} id={heldDeposit.id} disabled={!flow.flows.fund.stalled} />
          )}
        </div>
      )}
      {/* A deposit whose hash was lost with a reload can only be forgotten. */}
      {heldDeposit?.replyLost && state.busy === null && (
        <div class="fund-recheck">
          <ForgetSpend key={heldDeposit.id} id={heldDeposit.id} />
        </div>
      )}
      {/* A deposit that may still land must not be sent twice: only its own check goes on. */}
      <MainButton onClick={flow.fund} disabled={busy || !flow.flows.fund.mayDeposit} busyLabel={busyLabel}>
        approve + deposit
      </MainButton>
    </>
  );
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div class="fund-row">
      <dt class="fund-caps fund-label">{label}</dt>
      <dd class="font-data fund-row-value" title={value}>
        {value}
      </dd>
    </div>
  );
}

function SpendingCap({ flow }: { flow: FundingFlow }) {
  const { state } = flow;
  const session = state.capSession;
  const headroom = state.creditStatus?.headroomWei;
  const busy = state.busy !== null;
  return (
    <>
      <div class="fund-pair">
        <Field label="Max spend in VELM" value={state.capAmount} placeholder="max $VELM" inputMode="decimal"
          onInput={flow.setCapAmount} disabled={busy} />
        <Field label="Cap duration in hours" value={state.capHours} placeholder="hours" inputMode="numeric"
          onInput={flow.setCapHours} disabled={busy} narrow />
      </div>
      {session && (
        <dl class="fund-rows">
          <Row label="nonce" value={session.nonce} />
          <Row label="deadline" value={`${session.deadline} · ${formatUtcMinute(session.deadline)}`} />
          <Row label="max spend" value={velm(session.maxSpendWei)} />
          <Row label="credit balance" value={state.creditStatus ? velm(flow.funds.deposited ?? state.creditStatus.credit.balanceWei) : '—'} />
          <Row label="headroom" value={headroom == null ? '—' : velm(headroom)} />
        </dl>
      )}
      <MainButton onClick={flow.signCap} disabled={state.busy !== null || !flow.flows.fund.maySign}
        busyLabel={state.busy === 'cap' ? 'signing…' : undefined}>
        sign spending cap
      </MainButton>
      {session && (
        <MainButton onClick={flow.requestClose} disabled={false}>
          finish
        </MainButton>
      )}
    </>
  );
}

function Overlay(props: { labelledBy: string; children: ComponentChildren }) {
  const box = useFocusOnShow<HTMLDivElement>();
  return (
    <div class="fund-overlay">
      <div ref={box} class="fund-overlay-box" role="alertdialog" aria-modal="true" aria-labelledby={props.labelledBy}>
        {props.children}
      </div>
    </div>
  );
}

function MainnetConfirmation({ flow }: { flow: FundingFlow }) {
  const pending = flow.confirmPending!;
  const chain = confirmationChainName(flow.confirmChain);
  return (
    <Overlay labelledBy="fund-confirm-title">
      <h3 id="fund-confirm-title" class="fund-caps text-ember">
        mainnet transaction
      </h3>
      <dl class="fund-rows">
        <Row label="chain" value={chain} />
        <Row label="action" value={pending.kind === 'fund' ? 'approve + deposit' : 'spending-cap signature'} />
        <Row label="amount" value={pending.amountLabel} />
        <Row label="funds" value="REAL — this is not testnet" />
      </dl>
      <p class="fund-text">You are about to move real value on {chain}. Testnet safeguards do not apply here.</p>
      <div class="fund-overlay-actions">
        <button type="button" class="fund-quiet" data-autofocus onClick={flow.cancelConfirm}>
          cancel
        </button>
        <button type="button" class="fund-danger" onClick={flow.confirmSpend}>
          confirm on {chain}
        </button>
      </div>
    </Overlay>
  );
}

function AbandonPrompt({ flow }: { flow: FundingFlow }) {
  return (
    <Overlay labelledBy="fund-abandon-title">
      <h3 id="fund-abandon-title" class="fund-caps text-ember">
        transaction in flight
      </h3>
      <p class="fund-text">
        A transaction is still confirming. Closing now abandons this view — anything already broadcast stays with the
        chain.
      </p>
      <div class="fund-overlay-actions">
        <button type="button" class="fund-quiet" data-autofocus onClick={flow.stay}>
          stay
        </button>
        <button type="button" class="fund-danger" onClick={flow.abandon}>
          abandon
        </button>
      </div>
    </Overlay>
  );
}

