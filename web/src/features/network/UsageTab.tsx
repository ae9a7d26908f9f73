import { useState } from 'preact/hooks';
import { gatewayGetUsage, walletSessionInfo } from '../../bridge/commands';
import { pollWhileVisible } from '../../shared/poll';
import { MISSING } from './format';
import { BigAmount, Card, Row, Short, SourceView } from './pieces';

const USAGE_MS = 30_000;
const TIER_MS = 60_000;

/** The tier of the stored session, or none when asking failed: never an error of the tab. */
const sessionTier = () =>
  walletSessionInfo().then(
    (info) => info.tier,
    () => null,
  );

/** Lifetime usage of the signed-in wallet. */
export function UsageTab() {
  const [retry, setRetry] = useState(0);
  const usage = pollWhileVisible(gatewayGetUsage, USAGE_MS, [retry]);
  const tier = pollWhileVisible(sessionTier, TIER_MS, [retry]);
  return (
    <SourceView source={usage} signIn="your usage" onRetry={() => setRetry((n) => n + 1)}>
      {(u) => (
        <>
          <Card title="Usage">
            <BigAmount label="VELM spent" wei={u.spentWei} />
            <div class="net-raw text-dim font-data">{u.spentWei} wei</div>
            <Row label="wallet">
              <Short text={u.wallet} />
            </Row>
            <Row label="tier">{tier.data ?? MISSING}</Row>
            <Row label="jobs served">{u.jobs}</Row>
            <Row label="tokens served">{u.tokens.toLocaleString()}</Row>
          </Card>
          <Card title="About quotas">
            <p class="text-dim">
              figures above are lifetime totals derived from your settled jobs on this gateway (the usage API exposes
              no time window). daily job + token budgets are enforced per tier over a rolling 24h window — when you
              hit a limit, chat completions return 429 with x-velmora-quota-* headers showing what's left.
            </p>
          </Card>
        </>
      )}
    </SourceView>
  );
}
