import type { NodeStartConfig } from '../../bridge/records';
import { DEFAULT_GATEWAY_URL, hostOf } from '../../shared/config';
import { asObject, firstNumber, firstText, isPlainObject } from './reading';

// The setup wizard's form, its checks and the settings record it saves. All of
// it is pure: the wizard's view holds the state and calls these.

export const DEFAULT_OLLAMA_URL = 'http://127.0.0.1:11434';

/** Where the Ollama project can be downloaded from, named when no server answers. */
export const OLLAMA_SITE = 'ollama.com';

/** The gateway's node endpoint on the default gateway's host, as the launch uses it when given no URL. */
export function defaultGatewayWsUrl(gatewayUrl: string = DEFAULT_GATEWAY_URL): string {
  return `wss://${hostOf(gatewayUrl)}/node`;
}

/** The editable state, every text exactly as typed. */
export interface WizardForm {
  ollamaUrl: string;
  gatewayWsUrl: string;
  allowInsecureWs: boolean;
  stakeVelm: string;
  autoFaucet: boolean;
  /** In the order they were selected. */
  models: string[];
  electricityWei: string;
  /** Every model that ever had a price typed or saved, selected or not. */
  modelPrices: Record<string, string>;
  benchTimeoutMs: string;
}

export function defaultForm(): WizardForm {
  return {
    ollamaUrl: DEFAULT_OLLAMA_URL,
    gatewayWsUrl: defaultGatewayWsUrl(),
    allowInsecureWs: false,
    stakeVelm: '1000',
    autoFaucet: true,
    models: [],
    electricityWei: '',
    modelPrices: {},
    benchTimeoutMs: '',
  };
}

/** What a saved settings file contributes; every member is optional. */
export interface SavedNodeConfig {
  gatewayWsUrl?: string;
  allowInsecureWs?: true;
  ollamaUrl?: string;
  models?: string[];
  stakeVelmDecimal?: string;
  autoFaucet?: boolean;
  electricityWeiDecimal?: string;
  electricityWei?: string;
  modelPrices?: Record<string, string>;
  benchTimeoutMs?: number;
  daemonBundlePath?: string;
  nodePath?: string;
}

/**
 * Names from a list in any of its shapes: the value itself, or its `models`
 * or `names` member. Strings that are not blank, and objects by `name`,
 * `model` or `id`; a repeated name counts once, at its first place.
 */
export function readModelNames(value: unknown): string[] {
  const object = asObject(value);
  const list = Array.isArray(value)
    ? value
    : Array.isArray(object.models)
      ? object.models
      : Array.isArray(object.names)
        ? object.names
        : [];
  const names: string[] = [];
  for (const item of list as unknown[]) {
    let name: string | undefined;
    if (typeof item === 'string') name = item.trim() === '' ? undefined : item;
    else if (isPlainObject(item)) name = firstText(item, ['name', 'model', 'id']);
    if (name !== undefined && !names.includes(name)) names.push(name);
  }
  return names;
}

/**
 * The saved settings, member by member: a member of the wrong type is left
 * out on its own, and anything that is not an object gives none.
 */
export function readSavedNodeConfig(reply: unknown): SavedNodeConfig | null {
  if (!isPlainObject(reply)) return null;
  const saved: SavedNodeConfig = {};
  const text = (key: string) => firstText(reply, [key]);
  const gatewayWsUrl = text('gatewayWsUrl');
  if (gatewayWsUrl !== undefined) saved.gatewayWsUrl = gatewayWsUrl;
  if (reply.allowInsecureWs === true) saved.allowInsecureWs = true;
  const ollamaUrl = text('ollamaUrl');
  if (ollamaUrl !== undefined) saved.ollamaUrl = ollamaUrl;
  const models = readModelNames(reply.models);
  if (models.length > 0) saved.models = models;
  const stake = text('stakeVelmDecimal');
  if (stake !== undefined) saved.stakeVelmDecimal = stake;
  if (typeof reply.autoFaucet === 'boolean') saved.autoFaucet = reply.autoFaucet;
  const electricity = firstText(reply, ['electricityWeiDecimal', 'electricityWei']);
  if (electricity !== undefined) {
    saved.electricityWeiDecimal = electricity;
    saved.electricityWei = electricity;
  }
  if (isPlainObject(reply.modelPrices)) {
    const prices = Object.entries(reply.modelPrices).filter(([, price]) => typeof price === 'string');
    if (prices.length > 0) saved.modelPrices = Object.fromEntries(prices) as Record<string, string>;
  }
  const bench = firstNumber(reply, ['benchTimeoutMs']);
  if (bench !== undefined) saved.benchTimeoutMs = bench;
  const bundle = text('daemonBundlePath');
  if (bundle !== undefined) saved.daemonBundlePath = bundle;
  const node = text('nodePath');
  if (node !== undefined) saved.nodePath = node;
  return saved;
}

/** The form a saved configuration opens with: each saved member, else the default. */
export function formFromSaved(saved: SavedNodeConfig | null): WizardForm {
  const form = defaultForm();
  if (!saved) return form;
  return {
    ollamaUrl: saved.ollamaUrl ?? form.ollamaUrl,
    gatewayWsUrl: saved.gatewayWsUrl ?? form.gatewayWsUrl,
    allowInsecureWs: saved.allowInsecureWs ?? form.allowInsecureWs,
    stakeVelm: saved.stakeVelmDecimal ?? form.stakeVelm,
    autoFaucet: saved.autoFaucet ?? form.autoFaucet,
    models: saved.models ? [...saved.models] : form.models,
    electricityWei: saved.electricityWeiDecimal ?? form.electricityWei,
    modelPrices: saved.modelPrices ? { ...saved.modelPrices } : form.modelPrices,
    benchTimeoutMs: saved.benchTimeoutMs !== undefined ? String(saved.benchTimeoutMs) : form.benchTimeoutMs,
  };
}

/** What `ollama_preflight` said: reachable unless a known member is exactly false. */
export function readOllamaProbe(reply: unknown): { reachable: boolean; version: string | null } {
  const object = asObject(reply);
  const refused = ['ok', 'reachable', 'available', 'online'].some((key) => object[key] === false);
  return {
    reachable: !refused,
    version: firstText(object, ['version', 'ollamaVersion', 'serverVersion', 'ollama_version']) ?? null,
  };
}

// Field checks. A stake may carry a fraction here; the launch's own funding
// check decides what it accepts.

const STAKE = /^\d+(\.\d{1,18})?$/;
const DIGITS = /^\d+$/;
const NONZERO = /[1-9]/;

export const isValidStake = (text: string): boolean => STAKE.test(text.trim()) && NONZERO.test(text.trim());
export const isWholeWei = (text: string): boolean => DIGITS.test(text.trim());
export const isValidBenchTimeout = (text: string): boolean => DIGITS.test(text.trim()) && NONZERO.test(text.trim());
const blankOr = (check: (text: string) => boolean) => (text: string) => text.trim() === '' || check(text);

const LOOPBACK_WS = /^wss?:\/\/(localhost|127\.0\.0\.1|\[::1\])(:|\/|$)/i;

/**
 * What is wrong with a gateway WebSocket URL, or null. A plaintext ws:// link
 * to anything but this machine needs the insecure allowance, whatever the
 * letter case of its scheme: the daemon reads the scheme without regard to case.
 */
export function checkGatewayWsUrl(url: string, allowInsecure: boolean): string | null {
  const trimmed = url.trim();
  if (trimmed === '') return 'gateway WebSocket URL is required';
  if (!/^wss?:\/\//i.test(trimmed)) return 'URL must start with ws:// or wss://';
  if (/^ws:\/\//i.test(trimmed) && !LOOPBACK_WS.test(trimmed) && !allowInsecure) {
    return 'remote plaintext ws:// requires the insecure-LAN override below (the daemon refuses it otherwise)';
  }
  return null;
}

const TYPICAL_MIN = 1_000_000_000n;
const TYPICAL_MAX = 10n ** 19n;

/** A warning for a price override far outside the usual gwei scale; it holds nothing back. */
export function priceOverrideWarning(price: string): string | null {
  const trimmed = price.trim();
  if (!DIGITS.test(trimmed)) return null;
  const value = BigInt(trimmed);
  if (value < TYPICAL_MIN) return 'far below the typical range — check you did not paste a gwei or ether amount';
  if (value > TYPICAL_MAX) {
    return (
      'far above the typical range (~gwei-scale wei per token) — ' +
      'the daemon applies overrides verbatim, verify before launch'
    );
  }
  return null;
}

/** What the gates read besides the form. */
export interface GateInputs {
  probeOk: boolean | null;
  wallet: { hasKey?: unknown; address?: unknown } | null;
  catalog: readonly string[];
}

/** The seven conditions, in step order (step 7, launch, has none of its own). */
export function gates(form: WizardForm, inputs: GateInputs): boolean[] {
  const prices = Object.values(form.modelPrices);
  return [
    inputs.probeOk === true,
    true,
    checkGatewayWsUrl(form.gatewayWsUrl, form.allowInsecureWs) === null,
    inputs.wallet !== null && inputs.wallet.hasKey === true && typeof inputs.wallet.address === 'string',
    isValidStake(form.stakeVelm),
    inputs.catalog.length > 0 && form.models.length > 0,
    blankOr(isWholeWei)(form.electricityWei) &&
      prices.every(blankOr(isWholeWei)) &&
      blankOr(isValidBenchTimeout)(form.benchTimeoutMs),
  ];
}

/** The current step: the first unmet gate, or 7 when all are met. */
export function currentStep(met: readonly boolean[]): number {
  const first = met.indexOf(false);
  return first === -1 ? met.length : first;
}

export type StepState = 'done' | 'active' | 'locked';
export const stepState = (step: number, current: number): StepState =>
  step < current ? 'done' : step === current ? 'active' : 'locked';

/** The paths a saved configuration named, which the wizard shows no field for and sends back. */
export interface KeptPaths {
  daemonBundlePath?: string;
  nodePath?: string;
}

/** The settings the wizard saves and launches, members in the launch's order, optional ones only when given. */
export function buildNodeStartConfig(form: WizardForm, kept: KeptPaths = {}): NodeStartConfig {
  const config: NodeStartConfig = {
    ollamaUrl: form.ollamaUrl.trim(),
    models: [...form.models],
    stakeVelmDecimal: form.stakeVelm.trim(),
    autoFaucet: form.autoFaucet,
  };
  const gateway = form.gatewayWsUrl.trim();
  if (gateway !== '') config.gatewayWsUrl = gateway;
  if (form.allowInsecureWs) config.allowInsecureWs = true;
  const electricity = form.electricityWei.trim();
  if (electricity !== '') config.electricityWei = electricity;
  const prices = Object.entries(form.modelPrices)
    .map(([model, price]) => [model, price.trim()] as const)
    .filter(([, price]) => price !== '');
  if (prices.length > 0) config.modelPrices = Object.fromEntries(prices);
  const bench = form.benchTimeoutMs.trim();
  if (bench !== '') config.benchTimeoutMs = Number(bench);
  if (kept.daemonBundlePath) config.daemonBundlePath = kept.daemonBundlePath;
  if (kept.nodePath) config.nodePath = kept.nodePath;
  return config;
}
