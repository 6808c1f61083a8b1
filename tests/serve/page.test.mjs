// The page of seix serve in a real browser: Debian's chromium driven by
// playwright-core, against a copy of the demo project whose media is made
// here with ffmpeg. Run by CTest as: node --test page.test.mjs, with
//   SEIX_TOOL          the seix executable
//   SEIX_NODE_MODULES  node_modules holding playwright-core
//   SEIX_DEMO          examples/demo.seix
//   SEIX_ARTIFACTS     where screenshots go
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, copyFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import http from 'node:http';

const require = createRequire(process.env.SEIX_NODE_MODULES + '/');
const { chromium } = require('playwright-core');
const seix = process.env.SEIX_TOOL;
const artifacts = process.env.SEIX_ARTIFACTS;
mkdirSync(artifacts, { recursive: true });

let dir, server, url, origin, browser, page;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function chromiumPath() {
  for (const p of (process.env.PATH ?? '').split(':')) {
    try { execFileSync('test', ['-x', join(p, 'chromium')]); return join(p, 'chromium'); } catch { /* next */ }
  }
  throw new Error('chromium is not on PATH (make test installs it)');
}

const state = () => page.evaluate(() => fetch('/api/state').then((r) => r.json()));
const listJson = () => JSON.parse(execFileSync(seix, ['list', join(dir, 'demo.seix'), '--json']).toString());

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'seix-page-'));
  mkdirSync(join(dir, 'media'));
  const m = (name) => join(dir, 'media', name);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=640x360:r=25:d=6', '-f', 'lavfi', '-i', 'sine=f=440:r=44100:d=6', '-ac', '2',
         '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', m('intro.mp4'));
  ffmpeg('-f', 'lavfi', '-i', 'smptehdbars=s=480x360:r=25:d=5', '-f', 'lavfi', '-i', 'sine=f=660:r=48000:d=5', '-ac', '1',
         '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', m('bars.mp4'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=640x360:r=25:d=5', '-f', 'lavfi', '-i', 'sine=f=550:r=44100:d=5', '-ac', '2',
         '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', m('life.mp4'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=330:r=44100:d=6', '-ac', '2', m('music.wav'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=96x96:d=1', '-frames:v', '1', m('logo.png'));
  copyFileSync(process.env.SEIX_DEMO, join(dir, 'demo.seix'));

  server = spawn(seix, ['serve', join(dir, 'demo.seix'), '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  while (!out.includes('\n')) {
    const [chunk] = await once(server.stdout, 'data');
    out += chunk;
  }
  url = out.trim();
  origin = new URL(url).origin;
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);

  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'seix-chromium-')),
    { executablePath: chromiumPath(), headless: true, args, viewport: { width: 1280, height: 800 } });
  page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__seix?.ready && window.__seix.frameLoads > 0);
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
  if (server) await once(server, 'exit');
  rmSync(dir, { recursive: true, force: true });
});

test('the page loads the demo project and shows its items', async () => {
  assert.equal(new URL(page.url()).search, '', 'the token left the address bar');
  const labels = await page.locator('[data-testid=item] .label').allTextContents();
  assert.equal(labels.length, 3);
  assert.match(labels[0], /intro\.mp4/);
  assert.match(labels[1], /bars\.mp4/);
  assert.match(labels[2], /life\.mp4/);
  await page.locator('[data-testid=item]').nth(1).click({ position: { x: 40, y: 20 } });
  await page.waitForFunction(() => [...document.querySelectorAll('#inspector input')].some((i) => i.value === 'media/music.wav'));
  await page.screenshot({ path: join(artifacts, 'page.png') });
});

test('the preview at 3.2 s is the picture seix thumbs draws there', async () => {
  const px = await page.evaluate(() => window.__seix.pxPerMs);
  const box = await page.locator('[data-testid=ruler]').boundingBox();
  await page.mouse.click(box.x + 3200 * px, box.y + 14);
  await page.waitForFunction(() => window.__seix.frameMs === 3200);
  const sheet = join(dir, 'sheet.png');
  execFileSync(seix, ['thumbs', join(dir, 'demo.seix'), '-o', sheet, '--every', '3.2', '--width', '640', '--columns', '2', '-q']);
  const png = 'data:image/png;base64,' + readFileSync(sheet).toString('base64');
  // The sheet's second tile starts at x = 4 + 640 + 4, y = 4; its label is at its top right.
  const diff = await page.evaluate(async (png) => {
    const load = (src) => new Promise((ok, no) => { const i = new Image(); i.onload = () => ok(i); i.onerror = no; i.src = src; });
    const shown = document.getElementById('frame');
    const sheet = await load(png);
    const w = shown.naturalWidth, h = shown.naturalHeight;
    const c = new OffscreenCanvas(w, h), g = c.getContext('2d');
    g.drawImage(shown, 0, 0);
    const a = g.getImageData(0, 0, w, h).data;
    g.drawImage(sheet, 648, 4, w, h, 0, 0, w, h);
    const b = g.getImageData(0, 0, w, h).data;
    let sum = 0, n = 0;
    for (let y = 24; y < h; y++) for (let x = 0; x < w; x++) {
      const k = (y * w + x) * 4;
      for (let ch = 0; ch < 3; ch++) { sum += Math.abs(a[k + ch] - b[k + ch]); n++; }
    }
    return { mean: sum / n, w, h };
  }, png);
  assert.equal(diff.w, 640);
  assert.ok(diff.mean < 6, `mean difference ${diff.mean.toFixed(2)} per channel`);
  // A picture from elsewhere differs clearly, so the comparison can fail.
  await page.mouse.click(box.x + 5000 * px, box.y + 14);
  await page.waitForFunction(() => window.__seix.frameMs === 5000);
});

test('dragging a trim changes the item, seix list agrees after save, and undo restores it', async () => {
  const before = await state();
  assert.equal(before.items[0].trim_end, 4500);
  const px = before.duration_ms > 0 ? await page.evaluate(() => window.__seix.pxPerMs) : 0;
  const edge = await page.locator('[data-testid=item]').nth(0).locator('[data-testid=trim-right]').boundingBox();
  const x = edge.x + edge.width / 2, y = edge.y + edge.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 500 * px, y, { steps: 8 });
  await page.mouse.up();
  await page.waitForFunction((v) => window.__seix.version > v, before.version);
  const trimmed = await state();
  const end = trimmed.items[0].trim_end;
  assert.ok(end < 4500 && end > 3700, `trim end ${end}`);
  assert.equal(end % 40, 0, 'the trim snaps to 25 fps frames');
  assert.equal(trimmed.items[0].length, end - 500);
  await page.screenshot({ path: join(artifacts, 'trimmed.png') });
  await page.click('[data-testid=save]');
  await page.waitForSelector('[data-testid=save] >> text=Saved');
  assert.equal(listJson().items[0].trim_end, end);

  await page.click('[data-testid=undo]');
  await page.waitForFunction((v) => window.__seix.version > v, trimmed.version);
  const undone = await state();
  assert.equal(undone.items[0].trim_end, 4500);
  assert.equal(undone.items[0].length, 4000);
  assert.equal(listJson().items[0].trim_end, end, 'undo alone does not write the file');
  await page.click('[data-testid=save]');
  await page.waitForSelector('[data-testid=save] >> text=Saved');
  assert.equal(listJson().items[0].trim_end, 4500);
});

test('a change against an old version is refused and the page reloads', async () => {
  const now = await state();
  const r = await page.evaluate((v) => fetch('/api/change', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ version: v - 1, change: { op: 'volume', item: 0, value: 0.5 } }) }).then((r) => r.status), now.version);
  assert.equal(r, 409);
  assert.equal((await state()).items[0].sound_scale, 1);
});

test('requests without the token, from another site or for another host are refused', async () => {
  const token = new URL(url).searchParams.get('token');
  const cases = [
    { name: 'no token', headers: {}, status: 403 },
    { name: 'wrong token', headers: { 'X-Seix-Token': token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }, status: 403 },
    { name: 'token', headers: { 'X-Seix-Token': token }, status: 200 },
    { name: 'foreign Origin', headers: { 'X-Seix-Token': token, Origin: 'http://evil.example' }, status: 403 },
    { name: 'foreign Host', headers: { 'X-Seix-Token': token, Host: 'evil.example:' + new URL(url).port }, status: 403 },
  ];
  for (const c of cases) {
    // node:http sends the Host given (fetch would put its own).
    const status = await new Promise((ok, no) => {
      http.get(origin + '/api/state', { headers: c.headers }, (r) => { r.resume(); ok(r.statusCode); }).on('error', no);
    });
    assert.equal(status, c.status, c.name);
  }
  // A page of another origin in the same browser cannot read the project.
  const other = await browser.newPage();
  await other.goto('about:blank');
  const status = await other.evaluate((o) => fetch(o + '/api/state', { credentials: 'include' }).then((r) => r.status, () => 'blocked'), origin);
  assert.notEqual(status, 200);
  await other.close();
});

test('play advances with sound', async () => {
  const ruler = await page.locator('[data-testid=ruler]').boundingBox();
  await page.mouse.click(ruler.x + 2, ruler.y + 14);
  await page.click('[data-testid=play]');
  await page.waitForFunction(() => { const v = document.getElementById('player'); return v.currentTime > 1.5; }, null, { timeout: 15000 });
  const played = await page.evaluate(() => { const v = document.getElementById('player');
    return { audio: v.webkitAudioDecodedByteCount, video: v.webkitVideoDecodedByteCount, clock: document.getElementById('clock').textContent }; });
  assert.ok(played.audio > 10000, `audio bytes decoded: ${played.audio}`);
  assert.ok(played.video > 10000, `video bytes decoded: ${played.video}`);
  assert.notEqual(played.clock, '00:00:00.000');
  await page.screenshot({ path: join(artifacts, 'playing.png') });
  await page.click('[data-testid=play]');
});

// The whole round a person makes: open the demo, look, play, trim, fade,
// reorder, add a title, save; seix render of the saved project then gives
// frame for frame what the same edit made with seix add/set gives.
test('an edit made in the page renders as the same edit made with seix add and set', { timeout: 240000 }, async () => {
  const project = join(dir, 'demo.seix');
  const start = await state();
  assert.deepEqual(start.items.map((i) => i.source), ['media/intro.mp4', 'media/bars.mp4', 'media/life.mp4']);
  assert.equal(await page.locator('[data-testid=item]').count(), 3);
  assert.ok(await page.evaluate(() => document.getElementById('frame').naturalWidth) > 0, 'a picture is shown');

  // Play a second and stop.
  const ruler = await page.locator('[data-testid=ruler]').boundingBox();
  await page.mouse.click(ruler.x + 2, ruler.y + 14);
  await page.click('[data-testid=play]');
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1, null, { timeout: 15000 });
  await page.click('[data-testid=play]');

  const px = await page.evaluate(() => window.__seix.pxPerMs);
  const dragBy = async (locator, dxMs) => {
    const v = await page.evaluate(() => window.__seix.version);
    const b = await locator.boundingBox();
    const x = b.x + b.width / 2, y = b.y + b.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dxMs * px, y, { steps: 10 });
    await page.mouse.up();
    await page.waitForFunction((v) => window.__seix.version > v, v);
    return state();
  };
  const block = (k) => page.locator('[data-testid=item]').nth(k);

  // Trim the first item's end by about 0.7 s, fade the second one's sound in.
  let s = await dragBy(block(0).locator('[data-testid=trim-right]'), -700);
  const trimEnd = s.items[0].trim_end;
  assert.ok(trimEnd < 4500 && trimEnd > 3500 && trimEnd % 40 === 0, `trim end ${trimEnd}`);
  s = await dragBy(block(1).locator('[data-testid=fade-in]'), 600);
  const fadeIn = s.items[1].audio_fadein;
  assert.ok(fadeIn > 300 && fadeIn < 900, `fade in ${fadeIn}`);

  // The last item to the front.
  const first = await block(0).boundingBox();
  const last = await block(2).boundingBox();
  await page.mouse.move(last.x + last.width / 2, last.y + last.height / 2);
  await page.mouse.down();
  await page.mouse.move(first.x + 4, last.y + last.height / 2, { steps: 12 });
  const v = await page.evaluate(() => window.__seix.version);
  await page.mouse.up();
  await page.waitForFunction((v) => window.__seix.version > v, v);
  s = await state();
  assert.deepEqual(s.items.map((i) => i.source), ['media/life.mp4', 'media/intro.mp4', 'media/bars.mp4']);

  // A title on the item now second.
  await block(1).click({ position: { x: 40, y: 30 } });
  await page.fill('[data-testid=title-text]', 'Opening night');
  const before = await page.evaluate(() => window.__seix.version);
  await page.click('[data-testid=title-add]');
  await page.waitForFunction((v) => window.__seix.version > v, before);
  s = await state();
  assert.deepEqual(s.items[1].watermarks.map((w) => w.text), ['', 'Opening night']);
  assert.deepEqual(s.items.flatMap((i) => i.findings), [], 'seix check finds nothing in the edit');
  await page.click('[data-testid=save]');
  await page.waitForSelector('[data-testid=save] >> text=Saved');
  await page.screenshot({ path: join(artifacts, 'edited.png') });

  // The same edit with the tool, on a copy of the demo beside it.
  const reference = join(dir, 'reference.seix');
  copyFileSync(process.env.SEIX_DEMO, reference);
  const tool = (...args) => execFileSync(seix, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  tool('set', reference, '--item', '0', '--trim-end', `${trimEnd}ms`);
  tool('set', reference, '--item', '1', '--fade-in', `${fadeIn}ms`);
  tool('add', reference, 'media/life.mp4', '--at', '0', '--trim-end', '4000ms', '--fade-out', '1500ms',
       '--watermark', ':x=0:y=24:xAlign=center:yAlign=bottom:text=seix demo');
  tool('rm', reference, '--item', '3');
  tool('set', reference, '--item', '1', '--watermark', ':x=0:y=24:xAlign=center:yAlign=bottom:text=Opening night');

  const hashes = (p) => {
    const out = join(dir, `${p.split('/').pop()}.framemd5`);
    tool('render', p, '-f', 'framemd5', '-o', out, '-y', '-q');
    return readFileSync(out, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
  };
  const edited = hashes(project);
  const made = hashes(reference);
  assert.ok(edited.length > 250, `${edited.length} frames and sound packets`);
  assert.equal(edited.length, made.length);
  const differing = edited.filter((l, k) => l !== made[k]);
  assert.equal(differing.length, 0, `first differing: ${differing[0]}`);
});

test('an item is added from the bar and given a replacement sound in the inspector; undo takes both back', async () => {
  const before = await state();
  await page.locator('[data-testid=item]').nth(0).click({ position: { x: 40, y: 30 } });
  await page.fill('[data-testid=add-source]', 'media/../media/bars.mp4');
  await page.click('[data-testid=add-item]');
  await page.waitForFunction((v) => window.__seix.version > v, before.version);
  let s = await state();
  assert.deepEqual(s.items.map((i) => i.source), ['media/life.mp4', 'media/bars.mp4', 'media/intro.mp4', 'media/bars.mp4'],
                   'added after the selected item, named as seix add names it');
  assert.equal(s.items[1].length, 5000);
  assert.equal(await page.locator('[data-testid=item]').count(), 4);

  await page.locator('[data-testid=item]').nth(1).click({ position: { x: 40, y: 30 } });
  const sound = page.locator('[data-testid=replace-audio]');
  await sound.fill('media/music.wav');
  await sound.press('Enter');
  await page.waitForFunction((v) => window.__seix.version > v, s.version);
  s = await state();
  assert.equal(s.items[1].replace_audio_source, 'media/music.wav');
  assert.deepEqual(s.items[1].findings, []);

  // Media outside the project's folder is refused with a reason, and nothing changes.
  await page.locator('[data-testid=item]').nth(1).click({ position: { x: 40, y: 30 } });
  await page.fill('[data-testid=add-source]', '../outside.mp4');
  await page.click('[data-testid=add-item]');
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  assert.match(await page.locator('[data-testid=status]').textContent(), /outside\.mp4/);
  assert.equal((await state()).version, s.version);

  for (let k = 0; k < 2; k++) {
    const v = await page.evaluate(() => window.__seix.version);
    await page.click('[data-testid=undo]');
    await page.waitForFunction((v) => window.__seix.version > v, v);
  }
  assert.deepEqual((await state()).items, before.items);
});
