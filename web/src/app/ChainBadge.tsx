import { useEffect, useState } from 'preact/hooks';
import { chainInfo } from '../bridge/commands';
import type { ChainInfo } from '../bridge/records';
import { useRunGuard } from '../shared/guard';

/**
 * Which chain the program settles on. Asked once per page: without a wallet
 * key the call fails and the badge stays away until the page is loaded again,
 * since nothing on it could be acted upon.
 */
export function ChainBadge() {
  const [chain, setChain] = useState<ChainInfo | null>(null);
  const guard = useRunGuard();

  useEffect(() => {
    chainInfo().then(
      (reply) => guard.alive && setChain(reply),
      () => {},
    );
  }, []);

  if (!chain) return null;
  const tone = chain.isMainnet ? 'ember' : 'ok';
  return (
    <div class="chain-badge font-data" title={`RPC ${chain.rpcUrl}`} data-testid="chain-badge">
      <span
        class={`chain-dot bg-${tone} ${chain.isMainnet ? 'shadow-glow-alert vc-pulse' : 'shadow-glow-ok'}`}
        data-tone={tone}
        aria-hidden="true"
      />
      <span class={`chain-name ${chain.isMainnet ? 'text-ember' : 'text-dim'}`}>{chain.chainName}</span>
      <span class="chain-id text-dim">#{chain.chainId}</span>
    </div>
  );
}
