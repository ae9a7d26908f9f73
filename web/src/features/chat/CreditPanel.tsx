import type { RefObject } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText } from '../../bridge/errors';
import type { SessionStatusResponse } from '../../bridge/records';
import { FundingDialog, WithdrawCard } from '../../funding';
import { usePageFlows } from '../../funding/flows';
import { funds, sessionOf, WAITING_FOR_GATEWAY } from '../../funding/funds';
import { useRunGuard } from '../../shared/guard';
import { Icon } from '../../shared/icons';
import { creditRows } from './pillarRules';

interface CreditSummary {
  loading: boolean;
  error: string | null;
  /** The page's credit-account reply when this summary's read failed: a newer one shows again. */
  failedOver: SessionStatusResponse | null;
}

export interface CreditPanelProps {
  /** Whether the gate is open: the summary is read only then. */
  ready: boolean;
  /** Below 1280 px the panel lies over the chat only while open. */
  open: boolean;
  onClose: () => void;
  /** The funding dialog, opened here or by a banner's top-up. */
  fundingOpen: boolean;
  onFund: () => void;
  onFundingClose: () => void;
  /** The header's "credit" button, and the pillar's root (hidden while inert). */
  creditButton: RefObject<HTMLButtonElement>;
  pillar: RefObject<HTMLElement>;
}

/** The credit panel beside the chat: the credit summary or the withdrawal, and the funding dialog. */
export function CreditPanel(props: CreditPanelProps) {
  const { ready, open, onClose, creditButton, pillar } = props;
  const [tab, setTab] = useState<'credit' | 'withdraw'>('credit');
  const [summary, setSummary] = useState<CreditSummary>({ loading: false, error: null, failedOver: null });
  const summaryGuard = useRunGuard();
  // The figures are the current wallet's, as the page holds them: a deposit
  // that landed anywhere shows here at once.
  const page = usePageFlows().funds;
  const reply = sessionOf(page);

  const loadSummary = useCallback(() => {
    const current = summaryGuard.ticket();
    setSummary((s) => ({ ...s, loading: true, error: null }));
    funds.readSession().then(
      () => {
        if (current()) setSummary({ loading: false, error: null, failedOver: null });
      },
      (e) => {
        if (current()) setSummary({ loading: false, error: errorText.chat(e), failedOver: funds.get().session });
      },
    );
  }, [summaryGuard]);
  const failed = summary.error !== null && page.session === summary.failedOver;
  useEffect(() => {
    if (ready && tab === 'credit') loadSummary();
  }, [ready, tab, loadSummary]);

  // Below 1280 px the panel lies over the chat without holding the page;
  // Escape puts it away. A focus it held goes back to the button that opened it.
  const [panel, setPanel] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      const button = creditButton.current;
      if (event.key !== 'Escape' || event.defaultPrevented || !button || getComputedStyle(button).display === 'none') return;
      // Not while the pillar is hidden, nor for a dialog's own Escape.
      if (!pillar.current || pillar.current.closest('[inert]') || (event.target as Element | null)?.closest?.('dialog')) return;
      event.preventDefault();
      const focused = document.activeElement;
      onClose();
      if (!focused || focused === document.body || panel?.contains(focused)) button.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose, creditButton, pillar, panel]);

  return (
    <>
      <aside ref={setPanel} class={`chat-credit-panel${open ? ' open' : ''}`} aria-label="credit panel">
        <div class="chat-credit-tabs">
          {(['credit', 'withdraw'] as const).map((id) => (
            <button
              key={id}
              type="button"
              class={`chat-credit-tab font-data${tab === id ? ' selected' : ''}`}
              aria-pressed={tab === id}
              onClick={() => setTab(id)}
            >
              {id}
            </button>
          ))}
          <span class="chat-header-space" />
          <button type="button" class="notice-close below-xl" aria-label="Close credit panel" onClick={onClose}>
            <Icon name="close" size={14} />
          </button>
        </div>
        {tab === 'credit' ? (
          <div class="chat-credit-body">
            <button type="button" class="chat-fund-button font-data" onClick={props.onFund}>
              Fund credit & spending cap
            </button>
            <section class="chat-credit-card" aria-label="credit summary">
              <h3 class="chat-credit-heading font-data text-dim">credit summary</h3>
              {summary.loading ? (
                <p class="text-dim">
                  <Icon name="spinner" size={14} class="vc-spin" /> loading…
                </p>
              ) : reply && !failed ? (
                <dl class="chat-credit-rows">
                  {creditRows(reply).map(([label, value]) => (
                    <div key={label} class="chat-credit-row">
                      <dt class="font-data text-dim">{label}</dt>
                      <dd class="font-data">
                        <span>{value}</span>
                        {label === 'balance' && page.behind.deposited && (
                          <span class="text-dim"> · {WAITING_FOR_GATEWAY}</span>
                        )}
                      </dd>
                    </div>
                  ))}
                </dl>
              ) : (
                <p class={failed ? 'text-ember' : 'text-dim'}>{(failed && summary.error) || 'no credit data'}</p>
              )}
            </section>
          </div>
        ) : (
          <div class="chat-credit-body">
            <WithdrawCard />
          </div>
        )}
      </aside>
      <FundingDialog open={props.fundingOpen} onClose={props.onFundingClose} onFunded={loadSummary} />
    </>
  );
}
