import type { NodeStartConfig } from '../../bridge/records';
import { chainLabel } from '../../shared/amounts';
import type { KeyMode } from './OperatorKeyDialog';
import { GatewayStep, LaunchStep, ModelsStep, NetworkStep, OllamaStep, PricingStep, StakeStep, WalletStep } from './setup/steps';
import { useNodeSetup } from './setup/useNodeSetup';
import './node.css';

export interface NodeSetupWizardProps {
  /** Starts the node with the settings just saved. */
  onLaunch: (config: NodeStartConfig) => void;
  /** Opens the operator key dialog. */
  onOpenKeyDialog: (mode: KeyMode) => void;
}

/**
 * The node setup wizard: eight steps, each unlocked by the ones before it. The
 * data lives in `useNodeSetup`; each step draws its own part of it.
 */
export function NodeSetupWizard({ onLaunch, onOpenKeyDialog }: NodeSetupWizardProps) {
  const setup = useNodeSetup(onLaunch);
  return (
    <div class="node-wizard">
      <header class="node-wizard-head">
        <h2 class="node-wizard-title font-data">node setup wizard</h2>
        <span class="node-wizard-chain font-data text-dim">zero-terminal · {chainLabel(setup.chainId)}</span>
      </header>
      {setup.banner && (
        <div class="node-alert node-banner" role="alert">
          {setup.banner}
        </div>
      )}
      <OllamaStep setup={setup} />
      <NetworkStep setup={setup} />
      <GatewayStep setup={setup} />
      <WalletStep setup={setup} onOpenKeyDialog={onOpenKeyDialog} />
      <StakeStep setup={setup} />
      <ModelsStep setup={setup} />
      <PricingStep setup={setup} />
      <LaunchStep setup={setup} />
    </div>
  );
}
