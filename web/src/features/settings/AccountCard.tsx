import { useEffect, useLayoutEffect, useReducer, useState } from 'preact/hooks';
import { accountPair, accountSignOut, accountStatus } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { AccountStatus } from '../../bridge/records';
import type { Observable } from '../../shared/snapshot';
import { useObservable } from '../../shared/snapshot';
import type { SyncState } from '../../history/sync';
import { useRunGuard } from '../../shared/guard';
import { pollWhileVisibleGuarded } from '../../shared/poll';
import { shortenId } from '../../shared/text';
import { formatRemaining } from '../../shared/time';
import { pairViaBrowser } from './pairing';
import { ErrorLine } from './SettingsCard';
import {
  ACCOUNT_POLL_MS,
  ACCOUNT_REDRAW_MS,
  ACCOUNT_WARN_SECONDS,
  isLinked,
  isSyncPausedByUnpairing,
  pairingSecondsLeft,
  scopeAfter,
} from './rules';

type Busy = 'none' | 'pairing' | 'browser-pair' | 'signing-out';

export interface AccountCardProps {
  /** The chat service's base URL; empty switches pairing off. */
  chatBaseUrl: string;
  /** The history sync's status, to explain a paused sync. */
  syncStatus: Observable<SyncState>;
  /** Sets the history's user scope. */
  setUserScope: (userId: string | null) => void;
}

interface StatusRead {
  status: AccountStatus;
  /** When the reply arrived, Unix ms: the countdown runs from here. */
  at: number;
}

class StatusUnavailable extends Error {}

async function readStatus(): Promise<StatusRead> {
  try {
    return { status: await accountStatus(), at: Date.now() };
  } catch (cause) {
    // Whatever the rejection value (even none), the read counts as failed.
    throw new StatusUnavailable('account status could not be read', { cause });
  }
}

/**
 * Redraws every second while the document is shown, on the whole seconds
 * since `anchor` (when the status arrived), so the countdown steps as a
 * second of it passes; and at once when the document is shown again.
 */
function useSecondRedraw(anchor: number): void {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const whenVisible = () => {
      if (!document.hidden) redraw(undefined);
    };
    let timer: ReturnType<typeof setInterval> | undefined;
    const offset = (((Date.now() - anchor) % ACCOUNT_REDRAW_MS) + ACCOUNT_REDRAW_MS) % ACCOUNT_REDRAW_MS;
    const first = setTimeout(() => {
      whenVisible();
      timer = setInterval(whenVisible, ACCOUNT_REDRAW_MS);
    }, ACCOUNT_REDRAW_MS - offset);
    document.addEventListener('visibilitychange', whenVisible);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
      document.removeEventListener('visibilitychange', whenVisible);
    };
  }, [anchor]);
}

/**
 * The Account card: whether the desktop is paired with the chat service, for
 * how long, and the ways to pair (signed by the wallet key, or confirmed in
 * the browser) and to sign out.
 */
export function AccountCard({ chatBaseUrl, syncStatus, setUserScope }: AccountCardProps) {
  const poll = pollWhileVisibleGuarded(readStatus, ACCOUNT_POLL_MS, []);
  const sync = useObservable(syncStatus);
  const [busy, setBusy] = useState<Busy>('none');
  const [error, setError] = useState<string | null>(null);
  // One account action at a time, taken as the click lands.
  const guard = useRunGuard();
  useSecondRedraw(poll.data?.at ?? 0);

  // Each successful read decides the history's user scope; a new read is a new
  // object. Set in the render that shows the reply, not a frame later.
  useLayoutEffect(() => {
    if (!poll.data) return;
    const scope = scopeAfter(poll.data.status);
    if (scope !== undefined) setUserScope(scope);
  }, [poll.data]);

  const run = async (kind: Exclude<Busy, 'none'>, action: () => Promise<void>) => {
    if (!guard.enter()) return;
    setBusy(kind);
    setError(null);
    try {
      await action();
    } catch (e) {
      if (guard.alive) setError(errorText.general(e));
    } finally {
      guard.leave();
      if (guard.alive) setBusy('none');
    }
  };

  const pairDirectly = () => {
    if (!chatBaseUrl) return;
    void run('pairing', async () => {
      await accountPair(chatBaseUrl);
      if (guard.alive) await poll.refresh();
    });
  };
  const pairInBrowser = () => {
    if (!chatBaseUrl) return;
    void run('browser-pair', () => pairViaBrowser(chatBaseUrl, () => guard.alive, poll.refresh));
  };
  const signOut = () =>
    void run('signing-out', async () => {
      await accountSignOut();
      if (guard.alive) await poll.refresh();
    });

  if (poll.loading) {
    return (
      <div class="account-box">
        <p class="account-line">
          <Dot tone="dim" />
          <span class="font-data">account</span>
        </p>
      </div>
    );
  }

  if (poll.error != null || !poll.data) {
    return (
      <div class="account-box" title="Account status could not be loaded">
        <p class="account-line">
          <Dot tone="dim" />
          <span class="font-data text-dim">account unavailable</span>
          <button
            type="button"
            class="settings-small-button"
            aria-label="Retry loading account status"
            onClick={() => void poll.refresh()}
          >
            retry
          </button>
        </p>
      </div>
    );
  }

  const { status, at } = poll.data;
  const left = pairingSecondsLeft(status, at, Date.now());
  const anyBusy = busy !== 'none';

  if (isLinked(status, left)) {
    const wallet = status.wallet ?? '';
    return (
      <div class="account-box">
        <p class="account-line">
          <Dot tone="ok" />
          <span class="font-data">account</span>
          <span class="account-state font-data text-ok">linked</span>
        </p>
        <p class="account-wallet font-data" title={wallet}>
          {shortenId(wallet)}
        </p>
        <p
          class={`account-remaining font-data ${left !== null && left <= ACCOUNT_WARN_SECONDS ? 'text-ember' : 'text-dim'}`}
          data-testid="account-remaining"
        >
          {left === null ? '—' : `${formatRemaining(left)} remaining`}
        </p>
        {error && <ErrorLine text={error} />}
        <div class="settings-actions">
          <button
            type="button"
            class="settings-button"
            disabled={anyBusy}
            aria-label={busy === 'signing-out' ? 'Signing out in progress' : 'Sign out of account'}
            onClick={signOut}
          >
            {busy === 'signing-out' ? 'signing out…' : 'sign out'}
          </button>
        </div>
      </div>
    );
  }

  const off = chatBaseUrl === '';
  const browserTitle = off
    ? 'Set APP_CHAT_URL'
    : busy === 'browser-pair'
      ? 'Confirm the pairing code at the Velmora Chat page that just opened'
      : 'Sign in with email/OAuth in your browser and confirm the code';
  return (
    <div class="account-box">
      {isSyncPausedByUnpairing(chatBaseUrl, sync.status, sync.lastError) && (
        <p class="account-paused font-data text-gold" role="status">
          history sync is paused — the pairing token expired. pair again to resume syncing.
        </p>
      )}
      <p class="account-line" title="Account · not linked">
        <Dot tone={error ? 'ember' : 'dim'} />
        <span class="font-data">account · not linked</span>
      </p>
      {error && <ErrorLine text={error} />}
      <div class="settings-actions">
        <button
          type="button"
          class="settings-button settings-button-accent"
          disabled={off || anyBusy}
          title={off ? 'Set APP_CHAT_URL' : undefined}
          aria-label={busy === 'pairing' ? 'Pairing in progress' : off ? 'Pair disabled — Set APP_CHAT_URL' : 'Pair account'}
          onClick={pairDirectly}
        >
          {busy === 'pairing' ? 'pairing…' : error ? 'retry pair' : 'pair'}
        </button>
        <button
          type="button"
          class="settings-button"
          disabled={off || anyBusy}
          title={browserTitle}
          aria-label={
            busy === 'browser-pair'
              ? 'Waiting for browser pairing'
              : off
                ? 'Browser pair disabled — Set APP_CHAT_URL'
                : 'Pair account via browser'
          }
          onClick={pairInBrowser}
        >
          {busy === 'browser-pair' ? 'waiting for browser…' : error ? 'retry browser pair' : 'pair via browser'}
        </button>
      </div>
    </div>
  );
}

function Dot({ tone }: { tone: 'ok' | 'dim' | 'ember' }) {
  return <span class={`account-dot bg-${tone}`} data-tone={tone} aria-hidden="true" />;
}
