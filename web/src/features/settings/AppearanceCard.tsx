import { useState } from 'preact/hooks';
import { APPEARANCE_KEYS, applyAppearance, readAppearance, type Appearance, type Density } from '../../theme/appearance';
import { SettingsCard } from './SettingsCard';

const DENSITIES: readonly Density[] = ['compact', 'cozy', 'roomy'];

/** Stores all three settings, then puts them on the page. */
export function storeAppearance(appearance: Appearance, storage: Pick<Storage, 'setItem'> = localStorage): void {
  try {
    storage.setItem(APPEARANCE_KEYS.accentHue, String(appearance.hue));
    storage.setItem(APPEARANCE_KEYS.density, appearance.density);
    storage.setItem(APPEARANCE_KEYS.reduceMotion, appearance.reduceMotion ? '1' : '0');
  } catch {
    // Storage refused (full or switched off): the change still holds for this page.
  }
  applyAppearance(appearance);
}

/** Accent hue, density and reduced motion. */
export function AppearanceCard() {
  const [appearance, setAppearance] = useState<Appearance>(() => readAppearance());
  const change = (patch: Partial<Appearance>) => {
    const next = { ...appearance, ...patch };
    setAppearance(next);
    storeAppearance(next);
  };
  return (
    <SettingsCard title="Appearance">
      <div class="appearance-controls">
        <label class="settings-field">
          <span class="settings-label font-data">accent hue ({appearance.hue}°)</span>
          <input
            type="range"
            min={0}
            max={340}
            step={10}
            value={appearance.hue}
            onInput={(e) => change({ hue: Number(e.currentTarget.value) })}
          />
        </label>
        <div class="settings-field" role="group" aria-label="density">
          <span class="settings-label font-data">density</span>
          <div class="settings-actions">
            {DENSITIES.map((density) => (
              <button
                key={density}
                type="button"
                class={`settings-button${appearance.density === density ? ' settings-button-selected' : ''}`}
                aria-pressed={appearance.density === density}
                onClick={() => change({ density })}
              >
                {density}
              </button>
            ))}
          </div>
        </div>
        <label class="settings-check">
          <input
            type="checkbox"
            checked={appearance.reduceMotion}
            onChange={(e) => change({ reduceMotion: e.currentTarget.checked })}
          />
          <span class="font-data">reduce motion</span>
        </label>
      </div>
    </SettingsCard>
  );
}
