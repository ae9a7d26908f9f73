import { useEffect, useState } from 'preact/hooks';
import { gatewayGetSessionStatus } from '../../bridge/commands';
import type { SessionStatusResponse, SpendingCapSession } from '../../bridge/records';
import { pollWhileVisible } from '../../shared/poll';
import { shortenWalletLabel } from '../../shared/text';
import { formatLocalDateTime } from '../../shared/time';
import { MISSING, amountText, countdown } from './format';
import { AmountWithRaw, BigAmount, Card, Row, SourceView } from './pieces';

const SESSION_MS = 30_000;

const nowSeconds = () => Math.floor(Date.now() / 1000);

/**
 * The time left before the session's deadline. It keeps its own second clock,
 * which runs on while the window is hidden: it asks nothing of the native side.
 */
export function DeadlineCountdown({ deadline }: { deadline: string | null | undefined }) {
  const [now, setNow] = useState(nowSeconds);
  useEffect(() => {
    const timer = setInterval(() => setNow(nowSeconds()), 1000);
    return () => clearInterval(timer);
  }, []);
  const left = countdown(deadline, now);
  if (left.kind === 'missing') return <span class="font-data">{MISSING}</span>;
  if (left.kind === 'expired') return <span class="font-data text-ember">expired</span>;
  return (
    <span class="net-amount font-data">
      <span>{left.text}</span>
      <span class="net-raw text-dim">{formatLocalDateTime(left.deadline * 1000)}</span>
    </span>
  );
}

function CreditAccount({ s, onRefresh }: { s: SessionStatusResponse; onRefresh: () => void }) {
  const headroomShown = amountText(s.headroomWei) !== MISSING;
  return (
    <Card
      title="Credit account"
      control={
        <button type="button" class="net-button font-data" onClick={onRefresh}>
          refresh
        </button>
      }
    >
      <BigAmount label="headroom" wei={s.headroomWei} />
      {headroomShown && <div class="net-raw text-dim font-data">{s.headroomWei} wei</div>}
      <Row label="balance">
        <AmountWithRaw wei={s.credit?.balanceWei} />
      </Row>
      <Row label="pending debits">
        {`${s.pendingDebits?.count ?? MISSING} · ${amountText(s.pendingDebits?.totalWei)} VELM`}
      </Row>
      {typeof s.requester === 'string' && (
        <Row label="requester">
          <span class="font-data" title={s.requester}>
            {shortenWalletLabel(s.requester)}
          </span>
        </Row>
      )}
    </Card>
  );
}

function ActiveSession({ session }: { session: SpendingCapSession | null }) {
  return (
    <Card title="Active session">
      {session == null ? (
        <p class="text-dim">no active session — deposit and sign a spending cap from the Chat pillar fund panel.</p>
      ) : (
        <>
          <Row label="cap">
            <AmountWithRaw wei={session.maxSpendWei} />
          </Row>
          <Row label="spent against">
            <AmountWithRaw wei={session.spentAgainstWei} />
          </Row>
          <Row label="cap remaining">
            <AmountWithRaw wei={session.capRemainingWei} />
          </Row>
          <Row label="nonce">
            <span class="font-data">{session.nonce}</span>
          </Row>
          <Row label="deadline">
            <DeadlineCountdown deadline={session.deadline} />
          </Row>
          <p class="net-caption text-dim">
            batched settlement — completions settle against this cap with no per-call wallet tx.
          </p>
        </>
      )}
    </Card>
  );
}

/** The requester's credit account and spending-cap session. */
export function SessionsTab() {
  const [retry, setRetry] = useState(0);
  const status = pollWhileVisible(gatewayGetSessionStatus, SESSION_MS, [retry]);
  const raise = () => setRetry((n) => n + 1);
  return (
    <SourceView
      source={status}
      signIn="credit sessions"
      onRetry={raise}
      notEnabled={
        <Card title="Credit & sessions">
          <p class="text-dim">credit sessions aren't enabled on this gateway.</p>
        </Card>
      }
    >
      {(s) => (
        <div class="net-grid md-cols-2">
          <CreditAccount s={s} onRefresh={raise} />
          <ActiveSession session={s.session ?? null} />
        </div>
      )}
    </SourceView>
  );
}
