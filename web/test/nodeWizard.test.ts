import { describe, expect, it } from 'vitest';
import {
  buildNodeStartConfig,
  checkGatewayWsUrl,
  currentStep,
  defaultForm,
  defaultGatewayWsUrl,
  formFromSaved,
  gates,
  isValidBenchTimeout,
  isValidStake,
  isWholeWei,
  priceOverrideWarning,
  readModelNames,
  readOllamaProbe,
  readSavedNodeConfig,
  stepState,
  type GateInputs,
  type WizardForm,
} from '../src/features/node/wizard';
import { isPrivateKeyText } from '../src/wallet/keys';

const ADDRESS = '0x8ba1f109551bD432803012645Ac136ddd64DBA72';

describe('the form', () => {
  it('defaults, with the node endpoint on the default gateway host', () => {
    expect(defaultGatewayWsUrl('https://gateway.example:8443/api')).toBe('wss://gateway.example:8443/node');
    expect(defaultForm()).toEqual({
      ollamaUrl: 'http://127.0.0.1:11434',
      gatewayWsUrl: 'wss://gateway.velmora.ai/node',
      allowInsecureWs: false,
      stakeVelm: '1000',
      autoFaucet: true,
      models: [],
      electricityWei: '',
      modelPrices: {},
      benchTimeoutMs: '',
    });
  });

  it('takes each saved member and keeps the defaults for the rest', () => {
    const saved = readSavedNodeConfig({ ollamaUrl: 'http://gpu:11434', models: ['a'], benchTimeoutMs: 45000, electricityWei: '7' });
    expect(formFromSaved(saved)).toEqual({
      ...defaultForm(),
      ollamaUrl: 'http://gpu:11434',
      models: ['a'],
      electricityWei: '7',
      benchTimeoutMs: '45000',
    });
    expect(formFromSaved(null)).toEqual(defaultForm());
  });
});

describe('readers', () => {
  it.each([
    ['null', null, null],
    ['an array', [{ ollamaUrl: 'x' }], null],
    ['a string', '{"ollamaUrl":"x"}', null],
    ['an empty object', {}, {}],
    [
      'every member well typed',
      {
        gatewayWsUrl: 'wss://g/node',
        allowInsecureWs: true,
        ollamaUrl: 'http://o',
        models: ['m1', { name: 'm2' }, 'm1'],
        stakeVelmDecimal: '5',
        autoFaucet: false,
        electricityWeiDecimal: '9',
        electricityWei: '8',
        modelPrices: { m1: '100', m2: 5 },
        benchTimeoutMs: 1000,
        daemonBundlePath: '/opt/daemon',
        nodePath: '/usr/bin/node',
        extra: 1,
      },
      {
        gatewayWsUrl: 'wss://g/node',
        allowInsecureWs: true,
        ollamaUrl: 'http://o',
        models: ['m1', 'm2'],
        stakeVelmDecimal: '5',
        autoFaucet: false,
        electricityWeiDecimal: '9',
        electricityWei: '9',
        modelPrices: { m1: '100' },
        benchTimeoutMs: 1000,
        daemonBundlePath: '/opt/daemon',
        nodePath: '/usr/bin/node',
      },
    ],
    [
      'wrong types ignored one by one',
      {
        gatewayWsUrl: 5,
        allowInsecureWs: 'true',
        ollamaUrl: '   ',
        models: [],
        stakeVelmDecimal: 1000,
        autoFaucet: 'yes',
        electricityWei: '12',
        modelPrices: ['100'],
        benchTimeoutMs: '60000',
        nodePath: null,
      },
      { electricityWeiDecimal: '12', electricityWei: '12' },
    ],
    ['prices with no string value', { modelPrices: { a: 1, b: null } }, {}],
    ['a bench timeout that is not finite', { benchTimeoutMs: Number.NaN }, {}],
  ])('readSavedNodeConfig: %s', (_name, reply, expected) => {
    expect(readSavedNodeConfig(reply)).toEqual(expected);
  });

  it.each([
    ['an empty object', {}, { reachable: true, version: null }],
    ['ok and a version', { ok: true, version: '0.5.7' }, { reachable: true, version: '0.5.7' }],
    ['ok false', { ok: false, version: '0.5.7' }, { reachable: false, version: '0.5.7' }],
    ['reachable false', { reachable: false }, { reachable: false, version: null }],
    ['available false', { available: false }, { reachable: false, version: null }],
    ['online false', { online: false }, { reachable: false, version: null }],
    ['a falsy value that is not false', { ok: 0, reachable: null }, { reachable: true, version: null }],
    ['an error member alone', { error: 'connection refused' }, { reachable: true, version: null }],
    ['a later version member', { version: ' ', ollama_version: '0.4.0' }, { reachable: true, version: '0.4.0' }],
    ['null', null, { reachable: true, version: null }],
  ])('readOllamaProbe: %s', (_name, reply, expected) => {
    expect(readOllamaProbe(reply)).toEqual(expected);
  });

  it.each([
    ['a list of names', ['a', 'b'], ['a', 'b']],
    ['blank and repeated names', ['a', ' ', '', 'a', 'b'], ['a', 'b']],
    ['objects by name, model or id', [{ name: 'a' }, { model: 'b' }, { id: 'c' }, { size: 1 }, 7, null], ['a', 'b', 'c']],
    ['an object name repeating a string', ['a', { name: 'a' }], ['a']],
    ['a models member', { models: [{ name: 'llama3.2:latest' }] }, ['llama3.2:latest']],
    ['a names member', { names: ['x'] }, ['x']],
    ['models before names', { models: ['m'], names: ['n'] }, ['m']],
    ['models that is no list', { models: 'm', names: ['n'] }, ['n']],
    ['nothing usable', { tags: ['x'] }, []],
    ['null', null, []],
  ])('readModelNames: %s', (_name, value, expected) => {
    expect(readModelNames(value)).toEqual(expected);
  });
});

describe('field checks', () => {
  it.each([
    ['1000', true],
    ['0.5', true],
    ['1.000000000000000001', true],
    [' 7 ', true],
    ['0', false],
    ['0.0', false],
    ['1.', false],
    ['.5', false],
    ['1e3', false],
    ['1.0000000000000000001', false],
    ['-1', false],
    ['', false],
  ])('stake %j valid: %s', (stake, valid) => {
    expect(isValidStake(stake)).toBe(valid);
  });

  it.each([
    ['0', true, false],
    ['60000', true, true],
    [' 12 ', true, true],
    ['1.5', false, false],
    ['-3', false, false],
    ['1e9', false, false],
    ['', false, false],
  ])('%j: whole wei %s, bench timeout %s', (text, wei, bench) => {
    expect([isWholeWei(text), isValidBenchTimeout(text)]).toEqual([wei, bench]);
  });

  const REQUIRED = 'gateway WebSocket URL is required';
  const SCHEME = 'URL must start with ws:// or wss://';
  const PLAINTEXT =
    'remote plaintext ws:// requires the insecure-LAN override below (the daemon refuses it otherwise)';
  it.each([
    ['ws://127.0.0.1:7000/node', false, null],
    ['ws://[::1]/node', false, null],
    ['ws://localhost', false, null],
    ['WS://LOCALHOST:7000', false, null],
    ['ws://10.0.0.5/node', false, PLAINTEXT],
    ['ws://10.0.0.5/node', true, null],
    ['WS://10.0.0.5/node', false, PLAINTEXT],
    ['WS://10.0.0.5/node', true, null],
    ['ws://localhost.evil.example/node', false, PLAINTEXT],
    ['ws://127.0.0.1.evil.example', false, PLAINTEXT],
    ['wss://x', false, null],
    ['WSS://gateway.example/node', false, null],
    ['http://x', false, SCHEME],
    ['  ', false, REQUIRED],
    [' ws://localhost/node ', false, null],
  ])('checkGatewayWsUrl(%j, allowance %s)', (url, allow, expected) => {
    expect(checkGatewayWsUrl(url, allow)).toBe(expected);
  });

  const BELOW = 'far below the typical range — check you did not paste a gwei or ether amount';
  const ABOVE =
    'far above the typical range (~gwei-scale wei per token) — the daemon applies overrides verbatim, verify before launch';
  it.each([
    ['999999999', BELOW],
    ['1000000000', null],
    ['10000000000000000000', null],
    ['10000000000000000001', ABOVE],
    ['12abc', null],
    ['', null],
    [' 5 ', BELOW],
  ])('priceOverrideWarning(%j)', (price, expected) => {
    expect(priceOverrideWarning(price)).toBe(expected);
  });

  it.each([
    [`0x${'a'.repeat(64)}`, true],
    ['F'.repeat(64), true],
    [`0X${'a'.repeat(64)}`, false],
    ['a'.repeat(63), false],
    ['a'.repeat(65), false],
    [`0x${'g'.repeat(64)}`, false],
  ])('private key %j accepted: %s', (key, ok) => {
    expect(isPrivateKeyText(key)).toBe(ok);
  });
});

describe('gates', () => {
  const ready: WizardForm = {
    ...defaultForm(),
    models: ['llama3.2'],
    stakeVelm: '1000',
  };
  const inputs: GateInputs = { probeOk: true, wallet: { hasKey: true, address: ADDRESS }, catalog: ['llama3.2'] };

  it.each<[string, Partial<WizardForm>, Partial<GateInputs>, number]>([
    ['every gate met', {}, {}, 7],
    ['only the stake invalid', { stakeVelm: '0' }, {}, 4],
    ['no probe result yet', {}, { probeOk: null }, 0],
    ['an unreachable Ollama before everything else', { stakeVelm: 'x' }, { probeOk: false }, 0],
    ['a remote plaintext gateway', { gatewayWsUrl: 'ws://10.0.0.5/node' }, {}, 2],
    ['no wallet reply', {}, { wallet: null }, 3],
    ['a wallet without key', {}, { wallet: { hasKey: false } }, 3],
    ['a key without address', {}, { wallet: { hasKey: true } }, 3],
    ['nothing selected', { models: [] }, {}, 5],
    ['an empty catalog', {}, { catalog: [] }, 5],
    ['a price with letters', { modelPrices: { llama3: '12abc' } }, {}, 6],
    ['a blank price', { modelPrices: { llama3: '  ' } }, {}, 7],
    ['an electricity floor with a point', { electricityWei: '1.5' }, {}, 6],
    ['a zero bench timeout', { benchTimeoutMs: '0' }, {}, 6],
  ])('%s: step %i', (_name, formChange, inputChange, expected) => {
    expect(currentStep(gates({ ...ready, ...formChange }, { ...inputs, ...inputChange }))).toBe(expected);
  });

  it('marks the steps before K done, K active and those after locked', () => {
    const current = currentStep(gates({ ...ready, stakeVelm: '0' }, inputs));
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((i) => stepState(i, current))).toEqual([
      'done', 'done', 'done', 'done', 'active', 'locked', 'locked', 'locked',
    ]);
    expect([0, 6, 7].map((i) => stepState(i, 7))).toEqual(['done', 'done', 'active']);
  });
});

describe('buildNodeStartConfig', () => {
  it('writes every member in the launch order, trimmed, with prices of deselected models', () => {
    const form: WizardForm = {
      ollamaUrl: ' http://127.0.0.1:11434 ',
      gatewayWsUrl: ' ws://10.0.0.5/node ',
      allowInsecureWs: true,
      stakeVelm: ' 0.5 ',
      autoFaucet: false,
      models: ['qwen2.5', 'llama3.2'],
      electricityWei: ' 1500 ',
      modelPrices: { mistral: ' 2000000000 ', 'llama3.2': '', 'qwen2.5': '3000000000' },
      benchTimeoutMs: ' 90000 ',
    };
    const config = buildNodeStartConfig(form, { daemonBundlePath: 'C:/daemon', nodePath: '/opt/node/bin/node' });
    expect(JSON.stringify(config)).toBe(
      '{"ollamaUrl":"http://127.0.0.1:11434","models":["qwen2.5","llama3.2"],"stakeVelmDecimal":"0.5",' +
        '"autoFaucet":false,"gatewayWsUrl":"ws://10.0.0.5/node","allowInsecureWs":true,"electricityWei":"1500",' +
        '"modelPrices":{"mistral":"2000000000","qwen2.5":"3000000000"},"benchTimeoutMs":90000,' +
        '"daemonBundlePath":"C:/daemon","nodePath":"/opt/node/bin/node"}',
    );
  });

  it('leaves out every optional member that is blank or off', () => {
    const form: WizardForm = { ...defaultForm(), gatewayWsUrl: '  ', models: ['m'], modelPrices: { m: ' ' } };
    expect(JSON.stringify(buildNodeStartConfig(form, { daemonBundlePath: '', nodePath: undefined }))).toBe(
      '{"ollamaUrl":"http://127.0.0.1:11434","models":["m"],"stakeVelmDecimal":"1000","autoFaucet":true}',
    );
  });

  it('sends the saved paths back exactly as the file had them', () => {
    const saved = readSavedNodeConfig({ daemonBundlePath: ' /srv/daemon dir/ ', nodePath: '~/node' })!;
    const config = buildNodeStartConfig(formFromSaved(saved), saved);
    expect([config.daemonBundlePath, config.nodePath]).toEqual([' /srv/daemon dir/ ', '~/node']);
  });
});
