// The real program in a real WebKitGTK window under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import {
  BIN, PROBE, X11_CLOSE, openedUrls, privateEnv, processRunning, start, waitFor, withTimeout, probe, httpServer, xdotool,
} from '../support/harness.mjs';

const raw = `const inv = (cmd, args = {}) =>
  window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
`;

test('the app starts, writes the smoke marker with digits only, and exits 0 on SIGTERM', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const app = start(BIN, [], { ...env, VELMORA_SMOKE_MARKER: marker });
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const content = await waitFor(() => existsSync(marker) && readFileSync(marker, 'utf8'), { what: 'marker file' });
  assert.match(content, /^\d+$/);
  assert.ok(Math.abs(Number(content) - Date.now()) < 60000);
  app.child.kill('SIGTERM');
  const exit = await withTimeout(app.exit, 10000, 'exit');
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('the bridge: program commands, ACL, facilities and argument errors', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, raw + `
    return {
      version: await inv('plugin:app|version'),
      exit: await inv('plugin:process|exit'),
      sqlClose: await inv('plugin:sql|close', { db: 'x' }),
      shortcut: await inv('plugin:global-shortcut|register', { shortcut: 'alt+space' }),
      download: await inv('plugin:updater|download', { rid: 1 }),
      wrongCase: await inv('Smoke_ready'),
      echo: await inv('probe_echo', { value: { nested: [1, 'é', null] } }),
      syncEcho: await inv('probe_sync_echo', { value: 7 }),
      missing: await inv('probe_echo', {}),
      shown: document.querySelector('[data-testid=version]')?.textContent,
      title: document.title,
    };`);
  assert.deepEqual(result.version, { ok: '0.3.5' });
  assert.deepEqual(result.exit, { err: 'Command plugin:process|exit not allowed by ACL' });
  assert.deepEqual(result.sqlClose, { err: 'Command plugin:sql|close not allowed by ACL' });
  assert.deepEqual(result.shortcut, { err: 'Command plugin:global-shortcut|register not allowed by ACL' });
  // Granted, but not a facility command this build has.
  assert.deepEqual(result.download, { err: 'Command plugin:updater|download not found' });
  assert.deepEqual(result.wrongCase, { err: 'Command Smoke_ready not found' });
  assert.deepEqual(result.echo, { ok: { nested: [1, 'é', null] } });
  assert.deepEqual(result.syncEcho, { ok: 7 });
  assert.match(result.missing.err, /`value`.*`probe_echo`/);
  assert.equal(result.shown, 'v0.3.5');
  assert.equal(result.title, 'Velmora Desktop');
});

test('channel messages reach the page in order and before the reply, then the end marker', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, raw + `
    const seen = [];
    window.__velmoraIpc = { push(id, delivery) { seen.push([id, delivery]); } };
    const results = {};
    for (const cmd of ['probe_channel', 'probe_sync_channel']) {
      seen.length = 0;
      const reply = await inv(cmd, { channel: '__CHANNEL__:77', count: 200 }).then((r) => { seen.push('reply'); return r; });
      for (let i = 0; i < 100 && seen.length < 202; i++) await new Promise((r) => setTimeout(r, 20));
      results[cmd] = { reply, seen: [...seen] };
    }
    return results;`);
  for (const [cmd, { reply, seen }] of Object.entries(result)) {
    assert.deepEqual(reply, { ok: 200 }, cmd);
    assert.equal(seen.length, 202, cmd);
    seen.slice(0, 200).forEach(([id, d], i) => assert.deepEqual([id, d], [77, { index: i, message: { n: i } }], cmd));
    // The end marker goes out after the reply; only the messages are ordered against it.
    assert.ok(seen.indexOf('reply') >= 200, `${cmd}: the reply comes after the messages sent before it`);
    assert.deepEqual(seen.filter((e) => e !== 'reply')[200], [77, { index: 200, end: true }], cmd);
  }
});

test('a burst of 1,000 channel messages arrives in order, before the reply, in fewer page calls', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, raw + `
    const seen = [];
    let batches = 0;
    const push = (id, delivery) => seen.push([id, delivery]);
    window.__velmoraIpc = { push, pushBatch(list) { batches++; for (const [id, d] of list) push(id, d); } };
    const pageCalls = async () => (await inv('probe_page_calls', { label: 'main' })).ok;
    const results = [];
    // A worker thread sending, the main thread sending, and messages of about
    // 1 KB (1 MB in all) that no single page call may carry.
    for (const [cmd, pad] of [['probe_channel', 0], ['probe_sync_channel', 0], ['probe_sync_channel', 1000]]) {
      seen.length = 0;
      batches = 0;
      const before = await pageCalls();
      const reply = await inv(cmd, { channel: '__CHANNEL__:78', count: 1000, pad })
        .then((r) => { seen.push('reply'); return r; });
      for (let i = 0; i < 250 && seen.length < 1002; i++) await new Promise((r) => setTimeout(r, 20));
      const calls = (await pageCalls()) - before;
      const wrong = seen.slice(0, 1000).findIndex(([id, d], i) => id !== 78 || d.index !== i || d.message.n !== i
        || (pad > 0 && d.message.pad.length !== pad));
      results.push({ cmd, pad, reply, length: seen.length, wrong, replyAt: seen.indexOf('reply'),
                     end: seen.filter((e) => e !== 'reply')[1000], calls, batches });
    }
    return results;`);
  for (const r of result) {
    const what = `${r.cmd} pad ${r.pad}`;
    assert.deepEqual(r.reply, { ok: 1000 }, what);
    assert.equal(r.length, 1002, what);
    assert.equal(r.wrong, -1, `${what}: message ${r.wrong} out of place`);
    // The end marker goes out after the reply; only the messages are ordered against it.
    assert.ok(r.replyAt >= 1000, `${what}: the reply comes after every message sent before it`);
    assert.deepEqual(r.end, [78, { index: 1000, end: true }], what);
    assert.ok(r.calls >= 1 && r.calls < 1000, `${what}: ${r.calls} page calls for 1,000 messages`);
    assert.ok(r.batches >= 1, `${what}: the page's batch entry is used`);
  }
  // 1 MB of messages cannot go in one call: at least four of at most 256 KiB.
  assert.ok(result[2].calls >= 4, `${result[2].calls} page calls for 1 MB`);
});

test('a delivery holding separators, NUL, a closing script tag and an astral character reaches the page exactly', async (t) => {
  const { env } = privateEnv(t);
  // Texts a script may not carry as they are: the batch is run as script in the page.
  const text = 'a\u2028b\u2029c\u0000d</script><script>e\u{1F600}f"\'\\\n';
  const codes = (s) => [...s].map((c) => c.codePointAt(0));
  const result = await probe(t, env, raw + `
    const text = ${JSON.stringify(text)};
    const seen = [];
    let single = 0;
    window.__velmoraIpc = { push() { single++; }, pushBatch(list) { seen.push(...list); } };
    const reply = await inv('probe_channel', { channel: '__CHANNEL__:79', count: 3, text });
    for (let i = 0; i < 100 && seen.length < 4; i++) await new Promise((r) => setTimeout(r, 20));
    const codes = ${codes.toString()};
    return { reply, single, length: seen.length, end: seen[3],
             deliveries: seen.slice(0, 3).map(([id, d]) => ({ id, index: d.index, n: d.message.n,
                                                              exact: d.message.text === text, codes: codes(d.message.text) })) };`);
  assert.deepEqual(result.reply, { ok: 3 });
  assert.equal(result.single, 0, 'every delivery came through the batch entry');
  assert.equal(result.length, 4);
  for (const [i, d] of result.deliveries.entries()) {
    assert.deepEqual(d, { id: 79, index: i, n: i, exact: true, codes: codes(text) }, `delivery ${i}`);
  }
  assert.deepEqual(result.end, [79, { index: 3, end: true }]);
});

test('a window closed while a worker streams into it goes without harm', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'close.js');
  writeFileSync(file, raw + `
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await inv('probe_open_window', { label: 'probe' });
    let ready = false;
    for (let i = 0; i < 400 && !ready; i++) {
      ready = (await inv('probe_eval_in', { label: 'probe', body: 'return !!window.__velmoraIpc;' })).ok?.ok === true;
      if (!ready) await sleep(25);
    }
    // The probe window's page starts a long stream from a worker thread; once
    // deliveries flow into it, the window is destroyed under the stream.
    inv('probe_eval_in', { label: 'probe', body: \`
      window.webkit.messageHandlers.velmora.postMessage(
        JSON.stringify({ cmd: 'probe_channel', args: { channel: '__CHANNEL__:5', count: 100000, pad: 100 } }));
      return true;\` });
    let calls = 0;
    for (let i = 0; i < 400 && calls < 3; i++) {
      calls = (await inv('probe_page_calls', { label: 'probe' })).ok;
      await sleep(5);
    }
    await inv('probe_destroy_window', { label: 'probe' });
    const gone = !(await inv('probe_window_exists', { label: 'probe' })).ok;
    // Time for the worker to finish and its reply to be answered.
    await sleep(3000);
    const seen = [];
    window.__velmoraIpc = { push: (id, d) => seen.push(d.index) };
    const reply = await inv('probe_sync_channel', { channel: '__CHANNEL__:6', count: 3 });
    for (let i = 0; i < 100 && seen.length < 4; i++) await sleep(20);
    return { ready, calls, gone, reply, seen };`);
  const app = start(PROBE, ['--eval', file], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const exit = await withTimeout(app.exit, 60000, 'probe');
  const line = app.stdout.split('\n').find((l) => l.startsWith('PROBE_RESULT '));
  assert.ok(line, app.stdout + app.stderr.slice(-3000));
  const result = JSON.parse(line.slice('PROBE_RESULT '.length));
  assert.equal(result.ready, true);
  assert.ok(result.calls >= 3, `the stream reached the window first (${result.calls} page calls)`);
  assert.equal(result.gone, true);
  // The main window's bridge and channels still work, and the program ends normally.
  assert.deepEqual(result.reply, { ok: 3 });
  assert.deepEqual(result.seen, [0, 1, 2, 3]);
  assert.deepEqual(exit, { code: 0, signal: null });
});

test('the bridge keeps declaration order and never shows an exception text', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, `
    const text = (cmd, args = {}) => window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd, args }));
    return { record: await text('probe_record'), thrown: await text('probe_throw'),
             deep: await text('probe_echo', { value: JSON.parse('['.repeat(600) + ']'.repeat(600)) }).catch(String) };`);
  assert.equal(result.record, '{"ok":{"chainId":421614,"creditAccount":"0x00000000000000000000000000000000000000c1",'
    + '"token":"0x00000000000000000000000000000000000000c2","settler":"0x00000000000000000000000000000000000000c3",'
    + '"standardArbitration":null}}');
  assert.equal(result.thrown, '{"err":{"kind":"internal_error","message":"probe_throw failed: std::runtime_error","status":500}}');
  assert.equal(result.deep, '{"err":"malformed invoke message: JSON nested deeper than 512 levels"}');
});

test('a page at another origin cannot invoke', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const server = await httpServer(t);
  const result = await probe(t, { ...env, VELMORA_SMOKE_MARKER: marker }, raw + `
    return { href: location.href, smoke: await inv('smoke_ready'), version: await inv('plugin:app|version') };`,
  { load: server.url + '/foreign' });
  assert.equal(result.href, server.url + '/foreign');
  assert.deepEqual(result.smoke, { err: 'Command smoke_ready not allowed from this page' });
  assert.deepEqual(result.version, { err: 'Command plugin:app|version not allowed by ACL' });
  assert.equal(existsSync(marker), false);
});

test('navigation and frames to other origins are refused', async (t) => {
  const { env } = privateEnv(t);
  const server = await httpServer(t);
  const result = await probe(t, env, `
    const frame = document.createElement('iframe');
    frame.src = '${server.url}/frame';
    document.body.appendChild(frame);
    location.href = '${server.url}/navigate';
    await new Promise((r) => setTimeout(r, 1500));
    return location.href;`);
  assert.equal(result, 'app://localhost/index.html');
  assert.deepEqual(server.requests, []);
});

test('links that open a new window go to the desktop opener, only for web, mail and phone', async (t) => {
  const { env } = privateEnv(t);
  const result = await probe(t, env, `
    const click = (href, init = {}, target = '_blank', handled = false) => {
      const a = document.createElement('a');
      a.href = href; if (target) a.target = target; a.textContent = href;
      if (handled) a.addEventListener('click', (e) => e.preventDefault());
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
    };
    click('https://example.test/page?q=1');
    click('mailto:someone@example.test', { ctrlKey: true }, '');
    click('file:///etc/hostname');
    click('https://example.test/handled-by-page', {}, '_blank', true);
    await new Promise((r) => setTimeout(r, 1500));
    return location.href;`);
  assert.equal(result, 'app://localhost/index.html');
  await waitFor(() => openedUrls(env).length >= 2, { what: 'opener' });
  await new Promise((r) => setTimeout(r, 500));
  assert.deepEqual(openedUrls(env).sort(), ['https://example.test/page?q=1', 'mailto:someone@example.test']);
});

test('closing the main window hides it and the process stays up', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const app = start(BIN, [], { ...env, VELMORA_SMOKE_MARKER: marker });
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await waitFor(() => existsSync(marker), { what: 'marker file' });
  const found = await waitFor(() => {
    const r = xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$');
    return r.status === 0 && r.stdout.trim().split('\n')[0];
  }, { what: 'visible main window' });
  const size = xdotool('getwindowgeometry', found).stdout;
  assert.match(size, /Geometry: 1280x800/);

  assert.equal(spawnSync(X11_CLOSE, [found]).status, 0);
  await waitFor(() => xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$').status !== 0,
    { what: 'hidden main window' });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(app.exited, null, 'the process keeps running');
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});

test('an exit request ends the process with its code after the exit events', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'exit.js');
  writeFileSync(file, raw + `inv('probe_exit', { code: 7 }); return 'asked';`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const exit = await withTimeout(app.exit, 20000, 'exit');
  assert.deepEqual(exit, { code: 7, signal: null });
  const events = app.stdout.split('\n').filter((l) => l.startsWith('PROBE_EVENT ')).map((l) => l.slice(12));
  assert.deepEqual(events, ['ready', 'exit_requested', 'exit']);
});

test('the node daemon and everything it started end with the program', async (t) => {
  const { env, dir } = privateEnv(t);
  const script = join(dir, 'daemon.sh');
  writeFileSync(script, `sleep 300 & echo $! > ${join(dir, 'grandchild')}; echo $$ > ${join(dir, 'daemon')}; wait\n`);
  const file = join(env.HOME, 'node.js');
  writeFileSync(file, raw + `return await inv('probe_start_daemon', { script: ${JSON.stringify(script)} });`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await waitFor(() => existsSync(join(dir, 'daemon')) && existsSync(join(dir, 'grandchild')), { what: 'the daemon' });
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 20000, 'exit'), { code: 0, signal: null });
  const pids = ['daemon', 'grandchild'].map((f) => Number(readFileSync(join(dir, f), 'utf8')));
  for (const pid of pids) assert.ok(await waitFor(() => !processRunning(pid), { what: `process ${pid} to end` }));
});

test('a start-up failure ends with status 101 before any window shows', async (t) => {
  const { env, dir } = privateEnv(t);
  const marker = join(dir, 'marker');
  const noDisplay = { ...env, DISPLAY: '', VELMORA_SMOKE_MARKER: marker };
  delete noDisplay.WAYLAND_DISPLAY;
  const app = start(BIN, [], noDisplay);
  const exit = await withTimeout(app.exit, 15000, 'exit');
  assert.deepEqual(exit, { code: 101, signal: null });
  assert.match(app.stderr, /error while building the application: cannot open the display\n/);
  assert.equal(existsSync(marker), false);
});

test('local storage survives a restart', async (t) => {
  const { env } = privateEnv(t);
  await probe(t, env, `localStorage.setItem('velmora.appearance.density', 'roomy'); return true;`);
  const kept = await probe(t, env, `return localStorage.getItem('velmora.appearance.density');`);
  assert.equal(kept, 'roomy');
});

test('the context menu offers nothing that downloads or opens a window, and downloads are cancelled', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'download.js');
  writeFileSync(file, raw + `
    const menu = await inv('probe_context_menu');
    const a = document.createElement('a');
    a.href = 'app://localhost/index.html';
    a.download = 'console.html';
    document.body.appendChild(a);
    a.click();
    await new Promise((r) => setTimeout(r, 1500));
    return { menu, href: location.href };`);
  const app = start(PROBE, ['--eval', file], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await withTimeout(app.exit, 30000, 'probe');
  const line = app.stdout.split('\n').find((l) => l.startsWith('PROBE_RESULT '));
  assert.ok(line, app.stdout + app.stderr);
  const { menu, href } = JSON.parse(line.slice('PROBE_RESULT '.length));
  const left = menu.ok;
  assert.ok(left.includes('copy-link-to-clipboard') && left.includes('reload'), left.join());
  for (const refused of ['open-link-in-new-window', 'download-link-to-disk', 'open-image-in-new-window',
    'download-image-to-disk', 'open-frame-in-new-window', 'open-video-in-new-window', 'open-audio-in-new-window',
    'download-video-to-disk', 'download-audio-to-disk', 'inspect-element']) {
    assert.ok(!left.includes(refused), refused);
  }
  assert.equal(href, 'app://localhost/index.html');
  assert.match(app.stderr, /download refused/);
  const downloads = join(env.HOME, 'Downloads');
  assert.ok(!existsSync(join(downloads, 'console.html')));
});

test('script alone never opens a link; a real click on it in the main window does', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'links.js');
  // Page script runs long after any user gesture (script run by the probe
  // itself counts as one, and timers carry it for a second).
  writeFileSync(file, `
    await new Promise((resolve) => setTimeout(() => {
      const plain = document.createElement('a');
      plain.href = 'https://example.test/scripted';
      document.body.appendChild(plain);
      plain.click();
      plain.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
      resolve();
    }, 2500));
    const big = document.createElement('a');
    big.href = 'https://example.test/clicked';
    big.textContent = 'click me';
    big.style.cssText = 'position:fixed;inset:0;display:block;z-index:99999;background:#06050a';
    document.body.appendChild(big);
    await new Promise((r) => setTimeout(r, 300));
    return location.href;`);
  const app = start(PROBE, ['--eval', file, '--stay'], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await waitFor(() => app.stdout.includes('PROBE_RESULT '), { what: 'page script' });
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(openedUrls(env), [], 'a scripted click opens nothing');
  const win = await waitFor(() => {
    const r = xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$');
    return r.status === 0 && r.stdout.trim().split('\n')[0];
  }, { what: 'main window' });
  xdotool('mousemove', '--window', win, '300', '300');
  xdotool('click', '1');
  await waitFor(() => openedUrls(env).length > 0, { what: 'opener' });
  assert.deepEqual(openedUrls(env), ['https://example.test/clicked']);
  app.child.kill('SIGTERM');
  await withTimeout(app.exit, 10000, 'exit');
});

test('a window the desktop closes loses its record', async (t) => {
  const { env } = privateEnv(t);
  const file = join(env.HOME, 'window.js');
  writeFileSync(file, raw + `
    const opened = await inv('probe_open_window', { label: 'probe' });
    await inv('probe_open_window', { label: 'kept' });
    const twice = await inv('probe_open_window', { label: 'kept' });
    // The test closes the window as soon as it shows, so its existence is not polled before.
    let after = { ok: true };
    for (let i = 0; i < 300 && after.ok; i++) {
      await new Promise((r) => setTimeout(r, 50));
      after = await inv('probe_window_exists', { label: 'probe' });
    }
    return { opened, twice, after };`);
  const app = start(PROBE, ['--eval', file], env);
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  const win = await waitFor(() => {
    const r = xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora window probe$');
    return r.status === 0 && r.stdout.trim().split('\n')[0];
  }, { what: 'probe window' });
  assert.equal(spawnSync(X11_CLOSE, [win]).status, 0);
  await withTimeout(app.exit, 30000, 'probe');
  const line = app.stdout.split('\n').find((l) => l.startsWith('PROBE_RESULT '));
  assert.ok(line, app.stdout + app.stderr);
  const result = JSON.parse(line.slice('PROBE_RESULT '.length));
  assert.deepEqual(result.opened, { ok: true });
  assert.deepEqual(result.twice, { err: 'a window labelled kept exists' });
  assert.deepEqual(result.after, { ok: false });
});

/** The pids of the probe's web processes. */
function webProcesses(pid) {
  const r = spawnSync('pgrep', ['-P', String(pid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' });
  return r.stdout.trim().split('\n').filter(Boolean).map(Number);
}

test('a crashing web process is reloaded a few times, then the window shows a notice', async (t) => {
  const { env, dir } = privateEnv(t);
  // Each load of the console rewrites the smoke marker: a kill waits for it,
  // since a process killed while it is still starting is not reported.
  const marker = join(dir, 'marker');
  const file = join(env.HOME, 'crash.js');
  writeFileSync(file, 'return 1;');
  const app = start(PROBE, ['--eval', file, '--stay'], { ...env, VELMORA_SMOKE_MARKER: marker });
  t.after(() => app.exited || app.child.kill('SIGKILL'));
  await waitFor(() => app.stdout.includes('PROBE_RESULT '), { what: 'page' });
  const killed = [];
  for (let crash = 1; crash <= 4; crash++) {
    await waitFor(() => existsSync(marker), { what: `console before crash ${crash}` });
    const victim = await waitFor(() => webProcesses(app.child.pid).find((pid) => !killed.includes(pid)),
      { what: `web process before crash ${crash}` });
    killed.push(victim);
    rmSync(marker);
    process.kill(victim, 'SIGKILL');
    if (crash <= 3) {
      await waitFor(() => app.stderr.includes(`reloading the console (${crash} of 3)`), { what: `reload ${crash}` });
    }
  }
  await waitFor(() => app.stderr.includes('keeps ending'), { what: 'giving up' });
  await new Promise((r) => setTimeout(r, 1500));
  assert.deepEqual(webProcesses(app.child.pid).filter((pid) => !killed.includes(pid)), [], 'no further reload');
  assert.equal(app.exited, null, 'the program keeps running');
  const shown = xdotool('search', '--all', '--onlyvisible', '--pid', String(app.child.pid), '--name', '^Velmora Desktop$');
  assert.equal(shown.status, 0, 'the window is still there');
  app.child.kill('SIGTERM');
  assert.deepEqual(await withTimeout(app.exit, 10000, 'exit'), { code: 0, signal: null });
});
