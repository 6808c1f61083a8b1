// seix serve measured: the picture at the playhead after a seek (at the
// server and as the page shows it), play start, picture/sound offset of a
// flash-and-beep clip in the browser, page ready for a 1000-item project,
// the server's memory while playing, and 50 concurrent preview requests.
// Run by bench/serve_bench.sh, which makes the media and sets:
//   SEIX_TOOL, SEIX_NODE_MODULES, BENCH_DIR (projects made there), PLAY_SECONDS
import { createRequire } from 'node:module';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';

const require = createRequire(process.env.SEIX_NODE_MODULES + '/');
const { chromium } = require('playwright-core');
const seix = process.env.SEIX_TOOL;
const dir = process.env.BENCH_DIR;
const playSeconds = Number(process.env.PLAY_SECONDS ?? 60);

const p95 = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]; };
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

async function serve(project, cpus) {
  const args = ['serve', project, '--quiet'];
  const child = cpus ? spawn('taskset', ['-c', cpus, seix, ...args], { stdio: ['ignore', 'pipe', 'inherit'] })
                     : spawn(seix, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  while (!out.includes('\n')) out += (await once(child.stdout, 'data'))[0];
  return { child, url: out.trim() };
}

async function browser() {
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'seix-bench-chromium-')),
    { executablePath: execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(), headless: true, args,
      viewport: { width: 1280, height: 800 } });
}

async function seeks(label, project, cpus) {
  const { child, url } = await serve(project, cpus);
  const ctx = await browser();
  const page = ctx.pages()[0];
  const t0 = performance.now();
  await page.goto(url);
  await page.waitForFunction(() => window.__seix?.ready && window.__seix.frameLoads > 0, null, { timeout: 60000 });
  const ready = performance.now() - t0;
  const state = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
  const token = new URL(url).searchParams.get('token');
  const origin = new URL(url).origin;
  const server = [];
  for (let k = 0; k < 40; k++) {
    const t = Math.floor(((k * 7919) % 997) / 997 * (state.duration_ms - 100));
    const s = performance.now();
    const r = await fetch(`${origin}/api/frame?t=${t}&w=640`, { headers: { 'X-Seix-Token': token } });
    await r.arrayBuffer();
    server.push(performance.now() - s);
  }
  const shown = [];
  const box = await page.locator('[data-testid=ruler]').boundingBox();
  const px = await page.evaluate(() => window.__seix.pxPerMs);
  for (let k = 0; k < 25; k++) {
    const t = ((k * 4241) % 991) / 991 * (state.duration_ms - 100);
    const loads = await page.evaluate(() => window.__seix.frameLoads);
    const s = performance.now();
    await page.mouse.click(box.x + t * px, box.y + 14);
    await page.waitForFunction((n) => window.__seix.frameLoads > n, loads);
    shown.push(performance.now() - s);
  }
  const starts = [];
  for (let k = 0; k < 5; k++) {
    await page.evaluate(() => { window.__seix.playStartedMs = -1; });
    await page.click('[data-testid=play]');
    await page.waitForFunction(() => window.__seix.playStartedMs >= 0, null, { timeout: 20000 });
    starts.push(await page.evaluate(() => window.__seix.playStartedMs));
    await page.click('[data-testid=play]');
  }
  await ctx.close();
  child.kill('SIGTERM');
  await once(child, 'exit');
  console.log(`${label}${cpus ? ' (cpus ' + cpus + ')' : ''}: frame after seek p95 server ${p95(server).toFixed(0)} ms (median ${median(server).toFixed(0)}), ` +
              `in the page ${p95(shown).toFixed(0)} ms (median ${median(shown).toFixed(0)}); play start median ${median(starts).toFixed(0)} ms, max ${Math.max(...starts).toFixed(0)} ms; page ready ${ready.toFixed(0)} ms`);
}

async function pageReady(project) {
  const { child, url } = await serve(project);
  const ctx = await browser();
  const page = ctx.pages()[0];
  const times = [];
  for (let k = 0; k < 3; k++) {
    const s = performance.now();
    await page.goto(url.replace(/\?.*/, '') + (k === 0 ? new URL(url).search : ''));
    await page.waitForFunction(() => window.__seix?.ready, null, { timeout: 60000 });
    times.push(performance.now() - s);
  }
  const items = await page.locator('[data-testid=item]').count();
  await ctx.close();
  child.kill('SIGTERM');
  await once(child, 'exit');
  console.log(`1000-item project: page ready (state loaded, strip drawn) median ${median(times).toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(', ')}; ${items} blocks`);
}

async function syncAndMemory(project) {
  const { child, url } = await serve(project);
  const ctx = await browser();
  const page = ctx.pages()[0];
  await page.goto(url);
  await page.waitForFunction(() => window.__seix?.ready && window.__seix.frameLoads > 0);
  // Flashes: the first presented frame whose centre is white (rVFC mediaTime);
  // beeps: the first animation frame whose analyser shows sound (video.currentTime).
  await page.evaluate(() => {
    const v = document.getElementById('player');
    const ac = new AudioContext();
    const an = ac.createAnalyser();
    an.fftSize = 256;
    ac.createMediaElementSource(v).connect(an);
    an.connect(ac.destination);
    const buf = new Float32Array(an.fftSize);
    const c = new OffscreenCanvas(8, 8), g = c.getContext('2d', { willReadFrequently: true });
    window.__marks = { flashes: [], beeps: [] };
    let lit = false, loud = false;
    const onFrame = (_, meta) => {
      g.drawImage(v, 0, 0, 8, 8);
      const d = g.getImageData(4, 4, 1, 1).data;
      const white = d[0] > 200;
      if (white && !lit) window.__marks.flashes.push(meta.mediaTime);
      lit = white;
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
    const poll = () => {
      an.getFloatTimeDomainData(buf);
      let peak = 0;
      for (const x of buf) peak = Math.max(peak, Math.abs(x));
      const on = peak > 0.1;
      if (on && !loud) window.__marks.beeps.push(v.currentTime - an.fftSize / ac.sampleRate / 2);
      loud = on;
      requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
    ac.resume();
  });
  const pid = child.pid;
  const rss = [[0, rssMb(pid)]];
  await page.click('[data-testid=play]');
  const start = performance.now();
  while (performance.now() - start < playSeconds * 1000) {
    await new Promise((ok) => setTimeout(ok, 5000));
    rss.push([Math.round((performance.now() - start) / 1000), rssMb(pid)]);
  }
  const marks = await page.evaluate(() => window.__marks);
  await page.click('[data-testid=play]');
  const offsets = [];
  for (const f of marks.flashes) {
    const b = marks.beeps.find((x) => Math.abs(x - f) < 0.5);
    if (b !== undefined) offsets.push((b - f) * 1000);
  }
  console.log(`flash and beep: ${offsets.length} pairs, sound minus picture median ${median(offsets)?.toFixed(0)} ms, ` +
              `largest |offset| ${Math.max(...offsets.map(Math.abs)).toFixed(0)} ms`);
  console.log(`server memory while playing ${playSeconds} s (s: MB): ${rss.map(([t, m]) => `${t}: ${m.toFixed(0)}`).join(', ')}`);

  const token = new URL(url).searchParams.get('token');
  const origin = new URL(url).origin;
  const before = rssMb(pid);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, rssMb(pid)); }, 20);
  const s = performance.now();
  const { duration_ms: duration } = await (await fetch(`${origin}/api/state`, { headers: { 'X-Seix-Token': token } })).json();
  const answers = await Promise.all(Array.from({ length: 50 }, (_, k) =>
    fetch(`${origin}/api/frame?t=${k * 997 % Math.min(60000, duration - 100)}&w=320`, { headers: { 'X-Seix-Token': token } })
      .then(async (r) => { await r.arrayBuffer(); return { status: r.status, ms: performance.now() - s }; })));
  clearInterval(sampler);
  const ok = answers.filter((a) => a.status === 200).length;
  const times = answers.map((a) => a.ms);
  console.log(`50 concurrent previews: ${ok} answered 200, median after ${median(times).toFixed(0)} ms, last after ${Math.max(...times).toFixed(0)} ms; ` +
              `server memory ${before.toFixed(0)} MB before, peak ${peak.toFixed(0)} MB`);
  await ctx.close();
  child.kill('SIGTERM');
  await once(child, 'exit');
}

await seeks('720p bench edit', join(dir, 'edit.seix'));
await seeks('720p bench edit', join(dir, 'edit.seix'), '0,1');
await seeks('4K source', join(dir, 'uhd.seix'));
await pageReady(join(dir, 'many.seix'));
await syncAndMemory(join(dir, 'flash.seix'));
