import { FundingDialog, WithdrawCard } from '../../funding';
import { WAITING_FOR_NODE } from '../../funding/funds';
import { shortenId } from '../../shared/text';
import { formatUtcMinute } from '../../shared/time';
import { ReplaceKeyConfirmation } from '../../wallet/KeyGuard';
import { KEY_OPERATION_ELSEWHERE } from '../../wallet/store';
import { isPrivateKeyText } from '../../wallet/keys';
import { balanceText } from './rules';
import { ErrorLine, SettingsCard } from './SettingsCard';
import { useWallet, type Wallet } from './useWallet';

/** The block explorer of Arbitrum One, whatever chain the wallet is on. */
const EXPLORER = 'https://arbiscan.io';

function subtitleOf(chainName: string | null, chainId: number | null): string {
  if (chainName) return chainName;
  if (chainId !== null) return `chain ${chainId}`;
  return 'chain unresolved';
}

/** The wallet key, its balance, and the ways into funding, key management and withdrawal. */
export function WalletCard({ shown = true }: { shown?: boolean }) {
  const wallet = useWallet({ shown });
  const { state } = wallet;
  const keyBusy = state.keyAction !== 'none';
  return (
    <SettingsCard title="Wallet" subtitle={subtitleOf(state.chainName, state.chainId)}>
      <div class="wallet-tiles md-cols-2">
        <div class="wallet-tile">
          <span class="settings-label font-data">address</span>
          {state.address ? (
            <>
              <span class="font-data wallet-address" title={state.address}>
                {shortenId(state.address)}
              </span>
              <a
                class="settings-link font-data"
                href={`${EXPLORER}/address/${encodeURIComponent(state.address)}`}
                target="_blank"
                rel="noopener noreferrer"
              >
                view on arbiscan ↗
              </a>
            </>
          ) : (
            <span class="text-dim">no wallet yet</span>
          )}
        </div>
        <div class="wallet-tile">
          <span class="settings-label font-data">VELM balance</span>
          {/* A wallet whose balance no read has told has none to show, not a balance of 0. */}
          {state.address && state.balanceWei === null ? (
            <span class="text-dim wallet-balance" data-testid="wallet-balance">
              unavailable
            </span>
          ) : (
            <span class="font-data text-gold wallet-balance" data-testid="wallet-balance">
              {balanceText(state.balanceWei)}
            </span>
          )}
          {state.balanceBehind && <span class="text-dim settings-caption">{WAITING_FOR_NODE}</span>}
          {state.unlockAt !== null && (
            <span class="font-data text-ok wallet-unlock">
              {state.unlockAt <= Date.now() / 1000
                ? 'pending withdrawal ready to complete'
                : `withdrawal unlocks ${formatUtcMinute(state.unlockAt)}`}
            </span>
          )}
        </div>
      </div>
      <div class="settings-actions">
        <button
          type="button"
          class="settings-button settings-button-gold"
          disabled={keyBusy}
          onClick={() => wallet.setFundingOpen(true)}
        >
          fund credit &amp; spending cap
        </button>
        <span class="settings-caption text-dim">deposits, approvals and withdrawals run through the guided flow</span>
      </div>
      <KeyManagement wallet={wallet} />
      <hr class="settings-divider" />
      <WithdrawCard />
      {state.notice && <p class="settings-notice text-ok">{state.notice}</p>}
      {state.error && <ErrorLine text={state.error} />}
      <FundingDialog
        open={state.fundingOpen}
        onClose={() => wallet.setFundingOpen(false)}
        onFunded={() => void wallet.load()}
      />
    </SettingsCard>
  );
}

function KeyManagement({ wallet }: { wallet: Wallet }) {
  const { state } = wallet;
  const keyBusy = state.keyAction !== 'none';
  // Another view's key operation: this card's key actions wait for it.
  const keyWait = wallet.guard.elsewhere;
  return (
    <details class="wallet-keys">
      <summary class="settings-label font-data">key management</summary>
      <label class="settings-field">
        <span class="settings-label font-data">import private key (hex)</span>
        <input
          type="password"
          class="settings-input font-data"
          autocomplete="off"
          spellcheck={false}
          placeholder="0x… or 64 hex chars"
          value={state.keyInput}
          // What is imported is what the field shows: it cannot change while the key is asked about or stored.
          disabled={keyBusy}
          onInput={(e) => wallet.setKeyInput(e.currentTarget.value)}
        />
      </label>
      <div class="settings-actions">
        <button
          type="button"
          class="settings-button"
          disabled={keyBusy || keyWait || !isPrivateKeyText(state.keyInput)}
          onClick={wallet.importKey}
        >
          import key
        </button>
        <button type="button" class="settings-button" disabled={keyBusy || keyWait} onClick={wallet.generateKey}>
          generate new
        </button>
      </div>
      <p class="settings-caption text-dim">
        importing or generating a new key replaces the stored key and signs the gateway out.
      </p>
      {keyWait && <p class="settings-caption text-dim">{KEY_OPERATION_ELSEWHERE}</p>}
      <ReplaceKeyConfirmation guard={wallet.guard} />
    </details>
  );
}
