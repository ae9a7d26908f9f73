import { useState } from 'preact/hooks';
import { chainLabel, formatWei, TESTNET_CHAIN_ID } from '../../../shared/amounts';
import { KEY_OPERATION_ELSEWHERE, useKeyOperationElsewhere } from '../../../wallet/store';
import type { KeyMode } from '../OperatorKeyDialog';
import {
  DEFAULT_OLLAMA_URL,
  defaultGatewayWsUrl,
  isValidBenchTimeout,
  isValidStake,
  isWholeWei,
  OLLAMA_SITE,
  priceOverrideWarning,
} from '../wizard';
import { CheckedField, shortAddress, shortModel, Spinner, StepCard, SummaryRow, Switch } from './pieces';
import type { NodeSetup } from './useNodeSetup';

// One component per step of the setup wizard, each drawn from the wizard's data.

interface StepProps {
  setup: NodeSetup;
}

/** The inference backend: the Ollama URL, its check and a retry. */
export function OllamaStep({ setup }: StepProps) {
  const { form, update, lastProbed, checkOllama, probe, typedOllama } = setup;
  return (
    <StepCard index={0} current={setup.step}>
      <div class="node-field-row">
        <input
          class="node-input font-data"
          aria-label="Ollama URL"
          placeholder={DEFAULT_OLLAMA_URL}
          value={form.ollamaUrl}
          onInput={(e) => update({ ollamaUrl: e.currentTarget.value })}
          onBlur={() => {
            const url = form.ollamaUrl.trim();
            if (url !== '' && url !== lastProbed.current) void checkOllama(url);
          }}
          onKeyDown={(e) => {
            const url = e.currentTarget.value.trim();
            if (e.key === 'Enter' && url !== '') void checkOllama(url);
          }}
        />
        <button
          type="button"
          class="node-button"
          disabled={probe.checking}
          onClick={() => void checkOllama(form.ollamaUrl.trim() || DEFAULT_OLLAMA_URL)}
        >
          retry
        </button>
      </div>
      {probe.checking ? (
        <p class="node-status-line text-dim">
          <Spinner /> probing ollama…
        </p>
      ) : probe.ok ? (
        <p class="node-status-line text-ok">
          ✓ reachable{probe.version ? ` · v${probe.version}` : ''}
        </p>
      ) : (
        <div class="node-alert">
          Ollama is unreachable at {typedOllama}. Start Ollama or install it from {OLLAMA_SITE}, then retry — this
          wizard cannot continue without an inference backend.
        </div>
      )}
    </StepCard>
  );
}

/** The chain the wallet is on, for information. */
export function NetworkStep({ setup }: StepProps) {
  const { chainId } = setup;
  return (
    <StepCard index={1} current={setup.step}>
      <div class="node-row">
        <span class="node-row-label font-data">chain</span>
        <span class="node-row-value font-data">{chainLabel(chainId)}</span>
      </div>
      {chainId !== null && chainId !== TESTNET_CHAIN_ID && (
        <div class="node-alert">
          Live network — the stake, electricity and model prices you configure below are REAL value on{' '}
          {chainLabel(chainId)}.
        </div>
      )}
      <p class="node-note">
        Informational only — the daemon targets this network's deployed contracts automatically.
      </p>
    </StepCard>
  );
}

/** The node endpoint, and the allowance for a plaintext one on a LAN. */
export function GatewayStep({ setup }: StepProps) {
  const { form, update, wsMessage } = setup;
  const [showInsecureNote, setShowInsecureNote] = useState(false);
  return (
    <StepCard index={2} current={setup.step}>
      <input
        class="node-input font-data"
        aria-label="Gateway WebSocket URL"
        placeholder={defaultGatewayWsUrl()}
        value={form.gatewayWsUrl}
        onInput={(e) => update({ gatewayWsUrl: e.currentTarget.value })}
      />
      {wsMessage && <div class="node-alert">{wsMessage}</div>}
      <Switch
        label="allow insecure ws:// for LAN testing"
        checked={form.allowInsecureWs}
        marker={showInsecureNote || form.allowInsecureWs ? '▾' : '▸'}
        onToggle={() => {
          update({ allowInsecureWs: !form.allowInsecureWs });
          setShowInsecureNote((shown) => !shown);
        }}
      />
      {(showInsecureNote || form.allowInsecureWs) && (
        <p class="node-note">
          The daemon refuses remote plaintext ws:// links (no TLS ⇒ job content can be harvested by a
          man-in-the-middle). Toggling this sets the DAEMON_ALLOW_INSECURE_WS allowance in your saved config —
          loopback addresses are always exempt. LAN testing only.
        </p>
      )}
    </StepCard>
  );
}

/** The operator wallet: its address and balance, a retry, or the way to a key. */
export function WalletStep({ setup, onOpenKeyDialog }: StepProps & { onOpenKeyDialog: (mode: KeyMode) => void }) {
  const { met, address, balanceWei, wallet, retryWallet } = setup;
  // While a view makes or imports the key, the way to another one waits.
  const keyWait = useKeyOperationElsewhere();
  return (
    <StepCard index={3} current={setup.step}>
      {met[3] && address !== '' ? (
        <>
          <SummaryRow label="address" value={shortAddress(address)} />
          <SummaryRow
            label="velm balance"
            value={balanceWei !== null ? `${formatWei(balanceWei)} VELM` : '—'}
          />
          <p class="node-note">
            Your node stakes, registers, and settles with this same key identity — one window, one key. There is no
            separate node identity.
          </p>
        </>
      ) : wallet.phase === 'reading' ? (
        <p class="node-status-line text-dim">
          <Spinner /> reading wallet…
        </p>
      ) : wallet.phase === 'failed' ? (
        <>
          <div class="node-alert">could not read the wallet: {wallet.error}</div>
          <button type="button" class="node-button" onClick={retryWallet}>
            retry
          </button>
        </>
      ) : wallet.reply.hasKey === true ? (
        <>
          <div class="node-alert">could not read the wallet: the stored key has no address</div>
          <button type="button" class="node-button" onClick={retryWallet}>
            retry
          </button>
        </>
      ) : (
        <>
          <p class="node-strong font-data">no wallet key found</p>
          <p class="node-note">
            The node needs your operator key to register and stake VELM on-chain. It uses the same 'node-key'
            identity as everything else in this window — one window, one key.
          </p>
          <div class="node-actions">
            <button
              type="button"
              class="node-button node-button-primary"
              disabled={keyWait}
              onClick={() => onOpenKeyDialog('create')}
            >
              create key
            </button>
            <button type="button" class="node-button" disabled={keyWait} onClick={() => onOpenKeyDialog('import')}>
              import key
            </button>
          </div>
          {keyWait && <p class="node-note">{KEY_OPERATION_ELSEWHERE}</p>}
        </>
      )}
    </StepCard>
  );
}

/** The stake and the auto-faucet. */
export function StakeStep({ setup }: StepProps) {
  const { form, update, address } = setup;
  return (
    <StepCard index={4} current={setup.step}>
      <CheckedField
        id="stake-input"
        label="stake (VELM, ≤18 decimals)"
        accessibleLabel="Stake amount in VELM"
        placeholder="100"
        inputMode="decimal"
        value={form.stakeVelm}
        onInput={(stakeVelm) => update({ stakeVelm })}
        valid={isValidStake}
        invalidText="enter a positive decimal with at most 18 fractional digits"
      />
      <Switch
        label="auto-faucet"
        checked={form.autoFaucet}
        onToggle={() => update({ autoFaucet: !form.autoFaucet })}
      />
      <p class="node-note">
        With auto-faucet on, the daemon claims testnet gas + stake from the gateway faucet at boot and waits up to 90
        seconds for funds to land before registering. Turn it off only if you fund the address manually — fallback
        address: <span class="font-data node-break">{address || '—'}</span>
      </p>
    </StepCard>
  );
}

/** The models to serve, from the Ollama catalog. */
export function ModelsStep({ setup }: StepProps) {
  const { form, probe, catalog, loadCatalog, toggleModel } = setup;
  return (
    <StepCard index={5} current={setup.step}>
      <div class="node-field-row">
        <span class="node-note">select at least one · {form.models.length} selected</span>
        <button
          type="button"
          class="node-button"
          disabled={probe.ok !== true || catalog.loading}
          onClick={() => void loadCatalog(form.ollamaUrl.trim())}
        >
          refresh
        </button>
      </div>
      {catalog.loading && (
        <p class="node-status-line text-dim">
          <Spinner /> reading ollama catalog…
        </p>
      )}
      {probe.ok !== true ? (
        <p class="node-note">Reachable Ollama unlocks the catalog.</p>
      ) : catalog.names.length === 0 ? (
        !catalog.loading && (
          <div class="node-alert">
            No Ollama models found — pull a model in Ollama first (e.g.{' '}
            <code class="font-data">ollama pull llama3.2</code>), then refresh.
          </div>
        )
      ) : (
        <div class="node-chips">
          {catalog.names.map((name) => {
            const selected = form.models.includes(name);
            return (
              <button
                key={name}
                type="button"
                class="node-chip font-data"
                aria-pressed={selected}
                onClick={() => toggleModel(name)}
              >
                {name}
              </button>
            );
          })}
        </div>
      )}
    </StepCard>
  );
}

/** The optional electricity floor, price overrides and bench timeout. */
export function PricingStep({ setup }: StepProps) {
  const { form, update, setForm } = setup;
  const [showAdvanced, setShowAdvanced] = useState(false);
  return (
    <StepCard index={6} current={setup.step}>
      <button
        type="button"
        class="node-toggle font-data"
        aria-expanded={showAdvanced}
        onClick={() => setShowAdvanced((s) => !s)}
      >
        {showAdvanced ? '▾' : '▸'} {showAdvanced ? 'hide' : 'show'} electricity floor, price overrides &amp; boot
        bench timeout
      </button>
      {showAdvanced && (
        <div class="node-advanced">
          <CheckedField
            id="electricity-input"
            label="electricity cost floor (wei / token, optional)"
            accessibleLabel="Electricity cost floor in wei per token"
            placeholder="blank = none"
            inputMode="numeric"
            value={form.electricityWei}
            onInput={(electricityWei) => update({ electricityWei })}
            valid={isWholeWei}
            invalidText="must be a whole wei amount"
          />
          {form.models.length > 0 && (
            <>
              <p class="node-label font-data">
                per-model price overrides (wei / token, optional — applied verbatim, the daemon clamps nothing)
              </p>
              {form.models.map((model) => {
                const price = form.modelPrices[model] ?? '';
                const warning = priceOverrideWarning(price);
                return (
                  <div key={model} class="node-price">
                    <div class="node-field-row">
                      <span class="node-price-model font-data" title={model}>
                        {model}
                      </span>
                      <input
                        class="node-input font-data"
                        aria-label={`Price override for ${model}`}
                        placeholder="auto"
                        value={price}
                        onInput={(e) => {
                          const value = e.currentTarget.value;
                          setForm((f) => ({ ...f, modelPrices: { ...f.modelPrices, [model]: value } }));
                        }}
                      />
                    </div>
                    {warning && <p class="node-field-warning">⚠ {warning}</p>}
                  </div>
                );
              })}
            </>
          )}
          <CheckedField
            id="bench-input"
            label="boot bench timeout (ms, optional)"
            accessibleLabel="Boot bench timeout in milliseconds"
            placeholder="blank = daemon default (60000)"
            inputMode="numeric"
            value={form.benchTimeoutMs}
            onInput={(benchTimeoutMs) => update({ benchTimeoutMs })}
            valid={isValidBenchTimeout}
            invalidText="must be a positive integer of milliseconds"
          />
        </div>
      )}
    </StepCard>
  );
}

/** The summary, and the launch. */
export function LaunchStep({ setup }: StepProps) {
  const { form, probe, chainId, address, priceEntries, launchError, saving, step, launch } = setup;
  return (
    <StepCard index={7} current={setup.step}>
      <div class="node-summary">
        <SummaryRow label="ollama" value={`${form.ollamaUrl}${probe.version ? ` (v${probe.version})` : ''}`} />
        <SummaryRow label="network" value={chainLabel(chainId)} />
        <SummaryRow label="gateway ws" value={form.gatewayWsUrl} />
        <SummaryRow label="insecure ws allowance" value={form.allowInsecureWs ? 'yes (LAN)' : 'no'} />
        <SummaryRow label="operator" value={address ? shortAddress(address) : '—'} />
        <SummaryRow label="stake" value={`${form.stakeVelm} VELM`} />
        <SummaryRow label="auto-faucet" value={form.autoFaucet ? 'on (≤90s boot wait)' : 'off'} />
        <SummaryRow label="models" value={form.models.length > 0 ? form.models.join(', ') : '—'} />
        <SummaryRow
          label="electricity floor"
          value={form.electricityWei.trim() === '' ? 'auto' : `${form.electricityWei} wei/token`}
        />
        <SummaryRow
          label="price overrides"
          value={
            priceEntries.length > 0
              ? priceEntries.map(([model, price]) => `${shortModel(model)}=${price.trim()}`).join(', ')
              : 'none'
          }
        />
        <SummaryRow
          label="bench timeout"
          value={form.benchTimeoutMs.trim() === '' ? 'daemon default (60000 ms)' : `${form.benchTimeoutMs} ms`}
        />
      </div>
      {launchError && <div class="node-alert">{launchError}</div>}
      <button
        type="button"
        class="node-button node-button-primary node-launch"
        disabled={step !== 7 || saving}
        onClick={() => void launch()}
      >
        {saving ? (
          <>
            <Spinner /> saving &amp; spawning…
          </>
        ) : (
          'save & start node'
        )}
      </button>
      {step < 7 && <p class="node-note">complete step {step} to unlock launch</p>}
    </StepCard>
  );
}
