// The node pillar's pieces on a page of their own, built only for the
// Chromium tests of the node views: the setup wizard with its key dialog, and
// the settings each launch was handed.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import '../../../src/theme/index.css';
import type { NodeStartConfig } from '../../../src/bridge/records';
import { NodeSetupWizard } from '../../../src/features/node/NodeSetupWizard';
import { OperatorKeyDialog, useOperatorKeyDialog } from '../../../src/features/node/OperatorKeyDialog';

function Harness() {
  const keys = useOperatorKeyDialog();
  const [launched, setLaunched] = useState<NodeStartConfig[]>([]);
  return (
    <main class="pillar-view">
      <NodeSetupWizard
        onLaunch={(config) => setLaunched((list) => [...list, config])}
        onOpenKeyDialog={keys.open}
        walletRefresh={keys.walletRefresh}
      />
      <OperatorKeyDialog state={keys} />
      <pre data-testid="launched">{JSON.stringify(launched)}</pre>
    </main>
  );
}

render(<Harness />, document.getElementById('root')!);
