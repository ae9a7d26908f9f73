import { useLayoutEffect } from 'preact/hooks';
import { applyAppearance, readAppearance } from '../../theme/appearance';

/**
 * The Settings pillar. It is mounted once, when the console starts, so its
 * mount is where the stored appearance reaches the page; applied before the
 * first paint, a roomy or compact profile never flashes at the default size.
 */
export function SettingsPillar() {
  useLayoutEffect(() => applyAppearance(readAppearance()), []);
  return (
    <div class="pillar-placeholder">
      <h1 class="pillar-heading font-data">Settings</h1>
      <p class="text-dim">account, wallet, preferences</p>
    </div>
  );
}
