import { Icon } from '../../shared/icons';
import type { PreflightAction } from './preflight';
import './pillar.css';

export interface NoticeBannerProps {
  level: 'warn' | 'block';
  message: string;
  actions?: readonly PreflightAction[];
  /** A renewal runs: its button says so, and no action can be taken. */
  busy?: boolean;
  /** No action can be taken now (a send runs). */
  disabled?: boolean;
  onRenew: () => void;
  onTopUp: () => void;
  /** Without it, there is no close button. */
  onDismiss?: () => void;
}

/** The strip above the messages that says why sending is unwise or failed, with what to do about it. */
export function NoticeBanner({ level, message, actions = [], busy = false, disabled = false, onRenew, onTopUp, onDismiss }: NoticeBannerProps) {
  return (
    <div class={`notice-banner notice-${level}`} role={level === 'block' ? 'alert' : 'status'} data-level={level}>
      <div class="notice-inner">
        <span class="notice-sign" aria-hidden="true">
          {level === 'warn' ? '⚠' : '✕'}
        </span>
        <p class="notice-message">{message}</p>
        {actions.includes('renew') && (
          <button type="button" class="notice-button font-data" disabled={busy || disabled} onClick={() => onRenew()}>
            {busy ? 'signing…' : 'Renew session'}
          </button>
        )}
        {actions.includes('topup') && (
          <button type="button" class="notice-button font-data" disabled={busy || disabled} onClick={() => onTopUp()}>
            Top up
          </button>
        )}
        {onDismiss && (
          <button type="button" class="notice-close" aria-label="Dismiss" onClick={() => onDismiss()}>
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
    </div>
  );
}
