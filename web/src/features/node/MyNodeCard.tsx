import { gatewayGetNodes, gatewayGetStatus } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { NetworkStatus, VelmoraNode } from '../../bridge/records';
import { formatWei } from '../../shared/amounts';
import { pollWhileVisibleGuarded } from '../../shared/poll';
import { shortenHash } from '../../shared/text';
import { formatLocalTime } from '../../shared/time';
import './node.css';

// How the gateway sees the network and the operator's own node, refreshed
// while the console is visible. A failed refresh keeps the last good reading
// on screen, marked as such.

export const CARD_REFRESH_MS = 15_000;

export interface NodeReading {
  node: VelmoraNode | null;
  status: NetworkStatus;
  /** Unix ms. */
  at: number;
}

/** A finite value clamped to 0…1; anything else 0. */
export const ratio = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;

/**
 * The ratio as a percentage with `decimals` decimals, rounded half up on the
 * decimal value: 0.8765 is 87.7%, though 0.8765 × 100 is a hair below 87.65
 * in binary.
 */
export function percent(value: unknown, decimals: number): string {
  const scaled = Number((ratio(value) * 100).toPrecision(12));
  const factor = 10 ** decimals;
  return `${(Math.round(scaled * factor) / factor).toFixed(decimals)}%`;
}

/** Tokens per second to the nearest tenth, without a point when whole. */
export function formatSpeed(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return String(Math.round(Number((value * 10).toPrecision(12))) / 10);
}

export const flagsText = (flags: number): string =>
  flags > 0 ? `${flags} ${flags === 1 ? 'flag' : 'flags'} open` : 'no open flags';

/** The operator's node in the gateway's list: the first whose wallet matches in any letter case. */
export function findNode(nodes: unknown, address: string): VelmoraNode | null {
  if (!Array.isArray(nodes)) return null;
  const wanted = address.toLowerCase();
  return (nodes as VelmoraNode[]).find((n) => typeof n?.wallet === 'string' && n.wallet.toLowerCase() === wanted) ?? null;
}

/** Both calls together; the reading fails with the first rejection once both have answered. */
async function readNode(address: string): Promise<NodeReading> {
  const [nodes, status] = await Promise.allSettled([gatewayGetNodes(), gatewayGetStatus()]);
  if (nodes.status === 'rejected') throw nodes.reason;
  if (status.status === 'rejected') throw status.reason;
  return { node: findNode(nodes.value, address), status: status.value, at: Date.now() };
}

const DIMENSIONS = ['accuracy', 'uptime', 'latency', 'longevity', 'stake'] as const;

function NetworkStrip({ status }: { status: NetworkStatus | null }) {
  const tone = !status ? 'none' : status.status === 'ok' ? 'ok' : status.status === 'down' ? 'ember' : 'dim';
  const dot = {
    none: 'bg-dim',
    ok: 'bg-ok shadow-glow-ok',
    ember: 'bg-ember shadow-glow-alert',
    dim: 'bg-dim',
  }[tone];
  const value = (text: string | number, alert = false) => (
    <span class={`node-strip-value font-data${alert ? ' text-ember' : ''}`}>{status ? text : '—'}</span>
  );
  return (
    <div class="node-strip font-data" data-testid="network-strip">
      <span class={`node-dot ${dot}`} data-tone={tone} aria-hidden="true" />
      <span class="node-strip-status">{status ? status.status.toUpperCase() : '…'}</span>
      <span class="node-strip-pair">
        <span class="node-strip-label">nodes</span>
        {value(status?.nodes ?? '')}
      </span>
      <span class="node-strip-pair">
        <span class="node-strip-label">rpc</span>
        {value(status?.rpcOk ? 'ok' : 'down', status?.rpcOk === false)}
      </span>
      <span class="node-strip-pair">
        <span class="node-strip-label">jobs 24h</span>
        {value(status?.jobs24h ?? '')}
      </span>
      <span class="node-strip-pair">
        <span class="node-strip-label">incidents</span>
        {value(status?.openIncidents ?? '', (status?.openIncidents ?? 0) > 0)}
      </span>
    </div>
  );
}

function NodeDetails({ node }: { node: VelmoraNode }) {
  const models = Array.isArray(node.models) ? node.models : [];
  return (
    <>
      <section class="node-card node-card-glow">
        <header class="node-card-head">
          <span class="node-card-title font-data">my node</span>
          <span class="node-card-id font-data text-dim" title={node.nodeId}>
            {shortenHash(String(node.nodeId ?? ''))}
          </span>
        </header>
        <p class="node-card-label font-data">claimable rewards</p>
        <p class="node-rewards font-data">
          <span class="node-rewards-amount text-iris">{formatWei(String(node.claimableRewardsWei ?? '0'))}</span>
          <span class="node-rewards-unit"> VELM</span>
        </p>
        <p class="node-rewards-wei font-data text-dim">{String(node.claimableRewardsWei ?? '0')} wei</p>
        <div class="node-card-columns md-cols-2">
          <div>
            <p class="node-card-label font-data">
              reputation <span class="node-card-figure">{percent(node.reputation, 1)}</span>
            </p>
            {DIMENSIONS.map((name) => {
              const share = node.dimensions?.[name];
              return (
                <div key={name} class="node-bar font-data" data-dimension={name}>
                  <span class="node-bar-label">{name}</span>
                  <span class="node-bar-track">
                    <span class="node-bar-fill" style={{ width: `${ratio(share) * 100}%` }} />
                  </span>
                  <span class="node-bar-value">{percent(share, 0)}</span>
                </div>
              );
            })}
          </div>
          <div>
            <p class="node-card-label font-data">
              jobs served <span class="node-card-figure">{node.jobsServed}</span>
            </p>
            <div class="node-pills">
              <span class={`node-pill font-data${node.flags > 0 ? ' node-pill-alert' : ''}`}>{flagsText(node.flags)}</span>
              <span class={`node-pill font-data${node.hasFitReport ? ' node-pill-accent' : ''}`}>
                {node.hasFitReport ? 'fit report ✓' : 'no fit report'}
              </span>
            </div>
          </div>
        </div>
      </section>
      <section class="node-card">
        <p class="node-card-title font-data">served models</p>
        {models.length === 0 ? (
          <p class="node-note">no models offered</p>
        ) : (
          <table class="node-models font-data">
            <thead>
              <tr>
                <th>model</th>
                <th class="node-num">price / token</th>
                <th class="node-num">tok/s</th>
              </tr>
            </thead>
            <tbody>
              {models.map((m, i) => (
                <tr key={i}>
                  <td>{m.model}</td>
                  <td class="node-num">{formatWei(String(m.pricePerTokenWei ?? '0'))} VELM</td>
                  <td class="node-num">{formatSpeed(m.tokensPerSecond)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </>
  );
}

export function MyNodeCard({ address }: { address: string }) {
  const poll = pollWhileVisibleGuarded(() => readNode(address), CARD_REFRESH_MS, [address]);
  const reading = poll.data;
  const phase = poll.loading ? 'loading' : poll.error !== null ? 'offline' : 'ready';
  return (
    <div class="node-my-card" data-phase={phase}>
      <NetworkStrip status={reading?.status ?? null} />
      {phase === 'loading' && !reading && (
        <>
          <div class="node-card node-placeholder vc-pulse" />
          <div class="node-card node-placeholder vc-pulse" />
        </>
      )}
      {phase === 'offline' && (
        <section class="node-card">
          <p class="node-offline font-data">
            <span class="node-dot bg-ember" aria-hidden="true" /> gateway unreachable
          </p>
          {errorText.general(poll.error) !== '' && <p class="node-note text-ember">{errorText.general(poll.error)}</p>}
          {reading && (
            <div class="node-last-good font-data">
              <p>last good · {formatLocalTime(reading.at)}</p>
              {reading.node && (
                <>
                  <p>{formatWei(String(reading.node.claimableRewardsWei ?? '0'))} VELM claimable</p>
                  <p>{reading.node.jobsServed} jobs served</p>
                </>
              )}
            </div>
          )}
          <button type="button" class="node-button" onClick={poll.refresh}>
            retry
          </button>
        </section>
      )}
      {phase === 'ready' && reading && !reading.node && (
        <section class="node-card">
          <p class="node-card-title font-data">my node</p>
          <p class="node-note">node not visible yet — still registering or zero jobs</p>
          <p class="node-card-id font-data" title={address}>
            {shortenHash(address)}
          </p>
        </section>
      )}
      {phase === 'ready' && reading?.node && <NodeDetails node={reading.node} />}
    </div>
  );
}
