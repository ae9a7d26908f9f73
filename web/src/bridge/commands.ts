import { invoke } from './ipc';

// One thin wrapper per command, with fixed argument keys.

export const appVersion = () => invoke<string>('plugin:app|version');
export const smokeReady = () => invoke<number | null>('smoke_ready');
export const captureInstallGlobalHotkey = () => invoke('capture_install_global_hotkey');
