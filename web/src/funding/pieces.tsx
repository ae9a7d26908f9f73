import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { keepFocus } from '../shared/focus';
import { spendRecord } from './spendRecord';

// Small pieces the funding dialog and the withdrawal card both draw.

/** A quiet text button: "dismiss", "check again", "skip" and the like. */
export function QuietButton(props: { onClick: () => void; children: string }) {
  return (
    <button type="button" class="fund-quiet" onClick={props.onClick}>
      {props.children}
    </button>
  );
}

/** A turning ring in the current colour, beside a busy button's label. */
export function Spinner() {
  return <span class="fund-spinner vc-spin" aria-hidden="true" />;
}

/**
 * Moves the focus into an element when it appears (to its `data-autofocus`
 * control, else to itself) and back where it was when it goes; when that
 * control has gone or is disabled by then, to the nearest `data-focus-home`.
 */
export function useFocusOnShow<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const restore = keepFocus(element);
    (element.querySelector<HTMLElement>('[data-autofocus]') ?? element).focus();
    // The element may leave in the same render that lifts the `inert` from
    // what it covered, and that render can take it away before it gets there:
    // the focus goes back once the render is done, when its control takes it.
    return () => queueMicrotask(restore);
  }, []);
  return ref;
}

/**
 * The quiet way out of a transaction that never lands (dropped by the
 * endpoint, it reads "pending" for ever and would block its flow until a
 * restart): "forget this transaction" asks first, since sending again may
 * spend twice. Shown beside "check again" while the entry waits, not polled.
 */
export function ForgetSpend({ id, disabled }: { id: number; disabled?: boolean }) {
  return <AskToForget label="forget this transaction" disabled={disabled} onForget={() => spendRecord.forget(id)} />;
}

/**
 * A button that gives up waiting on something the chain may still do; it
 * asks first, with the same question as for a transaction: acting again may
 * spend twice (or restart a time lock).
 */
export function AskToForget(props: { label: string; disabled?: boolean; onForget: () => void }) {
  const [asking, setAsking] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  // "cancel" puts the focus back on the button that asked, which returns with it.
  const cancelled = useRef(false);
  useLayoutEffect(() => {
    if (asking || !cancelled.current) return;
    cancelled.current = false;
    trigger.current?.focus();
  }, [asking]);
  if (!asking) {
    return (
      <button ref={trigger} type="button" class="fund-quiet" disabled={props.disabled} onClick={() => setAsking(true)}>
        {props.label}
      </button>
    );
  }
  return (
    <ForgetQuestion
      onCancel={() => {
        cancelled.current = true;
        setAsking(false);
      }}
      onForget={() => {
        setAsking(false);
        props.onForget();
      }}
    />
  );
}

function ForgetQuestion({ onCancel, onForget }: { onCancel: () => void; onForget: () => void }) {
  const box = useFocusOnShow<HTMLDivElement>();
  return (
    <div ref={box} class="fund-forget" role="alertdialog" aria-label="forget this transaction" tabIndex={-1}>
      <p class="fund-text">
        forget this transaction? only if you are sure it will not land — sending again may spend twice.
      </p>
      <div class="fund-forget-actions">
        <button type="button" class="fund-quiet" data-autofocus onClick={onCancel}>
          cancel
        </button>
        <QuietButton onClick={onForget}>forget</QuietButton>
      </div>
    </div>
  );
}

/**
 * Why spends wait for the wallet, with "read again" (`onReadAgain`) when its
 * key could not be read and the read's own words (`detail`) where known.
 */
export function WalletWait(props: { class: string; text: string; detail?: string | null; onReadAgain: (() => void) | null }) {
  return (
    <div class={props.class}>
      <p class="text-dim">{props.text}</p>
      {props.detail && <p class="text-dim">{props.detail}</p>}
      {props.onReadAgain && (
        <QuietButton onClick={props.onReadAgain}>read again</QuietButton>
      )}
    </div>
  );
}
