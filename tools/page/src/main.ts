// The page of seix serve: a timeline strip of the project's items, the
// picture at the playhead, playing, and the edits, each sent to the server
// as one change against the version the page shows.
import './style.css';
import { frameUrl, getEffects, getState, getWaveform, HostEffect, Item, post, RequestError, State } from './api';
import { Player } from './player';
import { snapToFrame, timecode } from './time';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const frame = $<HTMLImageElement>('frame');
const video = $<HTMLVideoElement>('player');
const track = $<HTMLDivElement>('track');
const ruler = $<HTMLCanvasElement>('ruler');
const wave = $<HTMLCanvasElement>('wave');
const playhead = $<HTMLDivElement>('playhead');
const inspector = $<HTMLElement>('inspector');
const status = $<HTMLSpanElement>('status');

let state: State | null = null;
let effects: HostEffect[] = [];
let peaks: Uint8Array = new Uint8Array(0);
let selected = -1;
let position = 0;        // playhead, ms
let pxPerMs = 0.1;       // timeline scale
const kThumbWidth = 64;  // px

// What the tests and the benchmarks read.
const probe = { frameMs: -1, frameLoads: 0, ready: false, version: 0, playStartedMs: -1, pxPerMs: 0, errors: [] as string[] };
(window as unknown as { __seix: object }).__seix = probe;

function say(text: string, error = false) {
  status.textContent = text;
  status.classList.toggle('error', error);
  if (error) probe.errors.push(text);
}

function fps(): number {
  if (!state) return 25;
  if (state.output.fps > 0) return state.output.fps;
  const r = state.items.find((i) => i.media.frame_rate.rate > 0)?.media.frame_rate;
  return r ? r.rate / r.scale : 25;
}

// ---- the picture at the playhead: only the latest wanted one is asked for
let frameBusy = false;
let frameWanted = -1;
function showFrame(ms: number) {
  frameWanted = ms;
  if (frameBusy || !state) return;
  frameBusy = true;
  const at = frameWanted;
  const img = new Image();
  img.onload = img.onerror = () => {
    frameBusy = false;
    if (img.naturalWidth > 0) {
      frame.src = img.src;
      probe.frameMs = at;
      probe.frameLoads++;
    }
    if (frameWanted !== at) showFrame(frameWanted);
  };
  img.src = frameUrl(Math.min(at, Math.max(0, state.duration_ms - 1)), 640, state.version);
}

// The playhead stands on frame starts, except while playing.
function setPosition(ms: number, fetchFrame = true) {
  if (!state) return;
  position = Math.max(0, Math.min(fetchFrame ? snapToFrame(ms, fps()) : ms, state.duration_ms));
  $<HTMLSpanElement>('clock').textContent = timecode(position);
  playhead.style.left = `${position * pxPerMs}px`;
  if (fetchFrame) showFrame(position);
}

// ---- the strip
function drawRuler() {
  if (!state) return;
  const width = Math.max(track.clientWidth, state.duration_ms * pxPerMs + 40);
  ruler.width = width;
  const g = ruler.getContext('2d')!;
  g.clearRect(0, 0, width, ruler.height);
  g.fillStyle = '#9aa4b2';
  g.strokeStyle = '#59616e';
  g.font = '10px ui-monospace, monospace';
  const steps = [100, 200, 500, 1000, 2000, 5000, 10000, 30000, 60000, 300000, 600000];
  const step = steps.find((s) => s * pxPerMs >= 80) ?? 600000;
  for (let t = 0; t <= state.duration_ms; t += step / 5) {
    const x = Math.round(t * pxPerMs) + 0.5;
    const major = Math.round(t) % step === 0;
    g.beginPath();
    g.moveTo(x, major ? 12 : 20);
    g.lineTo(x, 28);
    g.stroke();
    if (major) g.fillText(timecode(t).replace(/^00:/, ''), x + 3, 10);
  }
}

function drawWave() {
  if (!state) return;
  const width = Math.max(track.clientWidth, state.duration_ms * pxPerMs + 40);
  wave.width = width;
  const g = wave.getContext('2d')!;
  g.clearRect(0, 0, width, wave.height);
  g.fillStyle = '#4fc3f7';
  const mid = wave.height / 2;
  const msPerPeak = 10;
  for (let x = 0; x < state.duration_ms * pxPerMs; x++) {
    const a = Math.floor(x / pxPerMs / msPerPeak), b = Math.max(a + 1, Math.floor((x + 1) / pxPerMs / msPerPeak));
    let p = 0;
    for (let i = a; i < b && i < peaks.length; i++) p = Math.max(p, peaks[i]);
    const h = (p / 255) * mid;
    g.fillRect(x, mid - h, 1, Math.max(1, 2 * h));
  }
}

function itemBlock(item: Item): HTMLDivElement {
  const d = document.createElement('div');
  d.className = 'item';
  d.dataset.index = String(item.index);
  d.dataset.testid = 'item';
  d.setAttribute('data-testid', 'item');
  d.classList.toggle('selected', item.index === selected);
  d.classList.toggle('problem', item.findings.length > 0);
  d.classList.toggle('unusable', !item.usable);
  const width = Math.max(item.length * pxPerMs, 6);
  d.style.left = `${item.start * pxPerMs}px`;
  d.style.width = `${width}px`;
  d.title = [item.source, ...item.findings].join('\n');
  // Thumbnails only where a block has room for one.
  if (item.usable && state && state.mode !== 2 && width >= kThumbWidth / 2) {
    const thumbs = document.createElement('div');
    thumbs.className = 'thumbs';
    const count = Math.max(1, Math.floor(width / kThumbWidth));
    for (let k = 0; k < count && k < 200; k++) {
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.width = kThumbWidth;
      img.src = frameUrl(item.start + ((k + 0.5) / count) * item.length, 96, state.version);
      thumbs.appendChild(img);
    }
    d.appendChild(thumbs);
  }
  const label = document.createElement('div');
  label.className = 'label';
  label.textContent = `${item.index}  ${item.source.split('/').pop()}  ${timecode(item.length).replace(/^00:/, '')}`;
  d.appendChild(label);
  if (item.findings.length) {
    const badge = document.createElement('span');
    badge.className = 'badge';
    badge.setAttribute('data-testid', 'finding');
    badge.textContent = '!';
    badge.title = item.findings.join('\n');
    d.appendChild(badge);
  }
  for (const side of ['left', 'right'] as const) {
    const e = document.createElement('div');
    e.className = `edge ${side}`;
    e.setAttribute('data-testid', `trim-${side}`);
    e.addEventListener('pointerdown', (ev) => dragTrim(ev, item, side));
    d.appendChild(e);
  }
  for (const side of ['in', 'out'] as const) {
    const ms = side === 'in' ? item.audio_fadein : item.audio_fadeout;
    const h = document.createElement('div');
    h.className = 'fade';
    h.setAttribute('data-testid', `fade-${side}`);
    const x = Math.min(width - 10, Math.max(0, ms * pxPerMs - 5));
    h.style.left = side === 'in' ? `${x}px` : `${Math.max(0, width - 10 - x)}px`;
    h.addEventListener('pointerdown', (ev) => dragFade(ev, item, side));
    d.appendChild(h);
    const line = document.createElement('div');
    line.className = 'fade-line';
    line.style.width = `${Math.min(width, ms * pxPerMs)}px`;
    line.style[side === 'in' ? 'left' : 'right'] = '0';
    d.appendChild(line);
  }
  d.addEventListener('pointerdown', (ev) => dragMove(ev, item));
  return d;
}

function render() {
  if (!state) return;
  const available = Math.max(400, ($('timeline').clientWidth || 1000) - 20);
  pxPerMs = state.duration_ms > 0 ? Math.max(0.005, Math.min(0.5, available / state.duration_ms)) : 0.1;
  probe.pxPerMs = pxPerMs;
  track.replaceChildren(...state.items.map(itemBlock));
  track.style.width = `${state.duration_ms * pxPerMs + 40}px`;
  drawRuler();
  drawWave();
  setPosition(position, false);
  $<HTMLButtonElement>('undo').disabled = !state.can_undo;
  $<HTMLButtonElement>('redo').disabled = !state.can_redo;
  $<HTMLButtonElement>('save').textContent = state.saved ? 'Saved' : 'Save';
  renderInspector();
}

// ---- talking to the server
async function adopt(next: State) {
  const changed = !state || next.version !== state.version;
  state = next;
  probe.version = next.version;
  if (selected >= next.items.length) selected = next.items.length - 1;
  render();
  if (changed) {
    showFrame(position);
    getWaveform().then((w) => { if (state && w.version === state.version) { peaks = w.peaks; drawWave(); } }).catch(() => {});
  }
}

async function reload() {
  await adopt(await getState());
}

async function send(path: string, body: object, done: string) {
  if (!state) return;
  try {
    await adopt(await post(path, { version: state.version, ...body }));
    say(done);
  } catch (e) {
    if (e instanceof RequestError && e.status === 409) {
      say('the project changed in another window; reloaded it', true);
      await reload();
    } else {
      say(e instanceof Error ? e.message : String(e), true);
    }
  }
}

const change = (c: object, done = 'changed') => send('/api/change', { change: c }, done);

// ---- dragging
function pointerMs(ev: PointerEvent): number {
  const r = track.getBoundingClientRect();
  return (ev.clientX - r.left) / pxPerMs;
}

function drag(ev: PointerEvent, moved: (dx: number) => void, ended: (dx: number) => void) {
  ev.preventDefault();
  ev.stopPropagation();
  const x0 = ev.clientX;
  const target = ev.target as HTMLElement;
  target.setPointerCapture(ev.pointerId);
  const move = (e: PointerEvent) => moved(e.clientX - x0);
  const up = (e: PointerEvent) => {
    target.removeEventListener('pointermove', move);
    target.removeEventListener('pointerup', up);
    ended(e.clientX - x0);
  };
  target.addEventListener('pointermove', move);
  target.addEventListener('pointerup', up);
}

function dragTrim(ev: PointerEvent, item: Item, side: 'left' | 'right') {
  select(item.index);
  const block = track.children[item.index] as HTMLElement;
  const mediaEnd = item.trim_end >= 0 ? item.trim_end : item.trim_start + item.length;
  const limit = item.media.duration_ms > 0 ? item.media.duration_ms : Infinity;
  const frameMs = 1000 / fps();
  // The moved edge lands on a frame of the media.
  const trims = (dx: number) => {
    const d = dx / pxPerMs;
    if (side === 'left') return { start: Math.max(0, Math.min(snapToFrame(item.trim_start + d, fps()), mediaEnd - frameMs)), end: mediaEnd };
    return { start: item.trim_start, end: Math.min(limit, Math.max(item.trim_start + frameMs, snapToFrame(mediaEnd + d, fps()))) };
  };
  drag(ev, (dx) => {
    const t = trims(dx);
    const length = t.end - t.start;
    block.style.width = `${length * pxPerMs}px`;
    if (side === 'left') block.style.left = `${(item.start + (t.start - item.trim_start)) * pxPerMs}px`;
    say(`trim ${timecode(t.start)} – ${timecode(t.end)}`);
  }, (dx) => {
    const t = trims(dx);
    if (t.start === item.trim_start && t.end === mediaEnd) { render(); return; }
    change({ op: 'trim', item: item.index, start: Math.round(t.start), end: Math.round(t.end) }, 'trimmed');
  });
}

function dragFade(ev: PointerEvent, item: Item, side: 'in' | 'out') {
  const base = side === 'in' ? item.audio_fadein : item.audio_fadeout;
  const value = (dx: number) => Math.max(0, Math.min(item.length, Math.round(base + (side === 'in' ? dx : -dx) / pxPerMs)));
  drag(ev, (dx) => say(`fade ${side} ${value(dx)} ms`), (dx) => {
    const v = value(dx);
    if (v === base) return;
    change({ op: 'fade', item: item.index, in: side === 'in' ? v : item.audio_fadein, out: side === 'out' ? v : item.audio_fadeout }, 'fade set');
  });
}

function dragMove(ev: PointerEvent, item: Item) {
  select(item.index);
  const block = track.children[item.index] as HTMLElement;
  const mark = document.createElement('div');
  mark.className = 'drop-mark';
  const slot = (e: number) => {
    // The index the item would have after the move.
    if (!state) return item.index;
    const centre = item.start + item.length / 2 + e / pxPerMs;
    let to = 0;
    for (const other of state.items) if (other.index !== item.index && other.start + other.length / 2 < centre) to++;
    return to;
  };
  drag(ev, (dx) => {
    block.style.transform = `translateX(${dx}px)`;
    block.style.opacity = '0.7';
    if (Math.abs(dx) > 4 && state) {
      const to = slot(dx);
      const others = state.items.filter((o) => o.index !== item.index);
      const at = to < others.length ? others[to].start : state.duration_ms;
      mark.style.left = `${at * pxPerMs}px`;
      if (!mark.parentElement) track.appendChild(mark);
    }
  }, (dx) => {
    mark.remove();
    block.style.transform = '';
    block.style.opacity = '';
    if (Math.abs(dx) <= 4) { setPosition(pointerMs(ev as PointerEvent) + 0); return; }
    const to = slot(dx);
    if (to !== item.index) { selected = to; change({ op: 'move', from: item.index, to }, 'moved'); }
  });
}

ruler.addEventListener('pointerdown', (ev) => {
  if (player.playing) stopPlaying();
  const at = (e: PointerEvent) => setPosition((e.clientX - ruler.getBoundingClientRect().left) / pxPerMs);
  at(ev);
  ruler.setPointerCapture(ev.pointerId);
  const move = (e: PointerEvent) => at(e);
  const up = () => { ruler.removeEventListener('pointermove', move); ruler.removeEventListener('pointerup', up); };
  ruler.addEventListener('pointermove', move);
  ruler.addEventListener('pointerup', up);
});

// ---- the inspector: every attribute of the selected item
function select(index: number) {
  if (selected === index) return;
  selected = index;
  for (const b of Array.from(track.children)) b.classList.toggle('selected', (b as HTMLElement).dataset.index === String(index));
  renderInspector();
}

function field(label: string, value: string | number, onCommit?: (v: string) => void, testid?: string): HTMLElement {
  const row = document.createElement('label');
  row.className = 'row';
  const name = document.createElement('span');
  name.textContent = label;
  const input = document.createElement('input');
  input.value = String(value);
  if (testid) input.setAttribute('data-testid', testid);
  if (onCommit) input.addEventListener('change', () => onCommit(input.value));
  else input.readOnly = true;
  row.append(name, input);
  return row;
}

function heading(text: string) {
  const h = document.createElement('h3');
  h.textContent = text;
  return h;
}

function button(text: string, onClick: () => void, testid?: string) {
  const b = document.createElement('button');
  b.textContent = text;
  if (testid) b.setAttribute('data-testid', testid);
  b.addEventListener('click', onClick);
  return b;
}

const num = (v: string) => Number(v.trim());

function renderInspector() {
  if (!state || selected < 0 || selected >= state.items.length) {
    inspector.innerHTML = '<p class="hint">Select an item to see and change it.</p>';
    for (const f of state?.findings ?? []) inspector.insertAdjacentHTML('beforeend', `<p class="finding"></p>`), (inspector.lastElementChild as HTMLElement).textContent = f;
    return;
  }
  const it = state.items[selected];
  const i = it.index;
  const parts: HTMLElement[] = [heading(`Item ${i}`)];
  for (const f of it.findings) {
    const p = document.createElement('p');
    p.className = 'finding';
    p.textContent = f;
    parts.push(p);
  }
  parts.push(field('source', it.source), field('importer', it.source_importer || '—'),
    field('start', timecode(it.start)), field('length', `${it.length} ms`), field('usable', it.usable ? 'yes' : 'no'),
    field('trim start (ms)', it.trim_start, (v) => change({ op: 'trim', item: i, start: num(v), end: it.trim_end }), 'trim-start'),
    field('trim end (ms, -1 end)', it.trim_end, (v) => change({ op: 'trim', item: i, start: it.trim_start, end: num(v) }), 'trim-end'),
    field('fade in (ms)', it.audio_fadein, (v) => change({ op: 'fade', item: i, in: num(v), out: it.audio_fadeout }), 'fade-in'),
    field('fade out (ms)', it.audio_fadeout, (v) => change({ op: 'fade', item: i, in: it.audio_fadein, out: num(v) }), 'fade-out'),
    field('volume', it.sound_scale, (v) => change({ op: 'volume', item: i, value: num(v) }), 'volume'),
    field('deinterlace', it.deinterlace, (v) => change({ op: 'deinterlace', item: i, value: num(v) }), 'deinterlace'));
  const crop = it.crop;
  parts.push(field('crop L:T:R:B', `${crop.left}:${crop.top}:${crop.right}:${crop.bottom}`, (v) => {
    const [left, top, right, bottom] = v.split(':').map(num);
    change({ op: 'crop', item: i, left, top, right, bottom });
  }, 'crop'));
  parts.push(heading('Replacement sound'),
    field('source', it.replace_audio_source, (v) => change({ op: 'replace_audio', item: i, source: v.trim(), loop: it.replace_audio_loop }), 'replace-audio'),
    field('loop', it.replace_audio_loop ? 'yes' : 'no', (v) => change({ op: 'replace_audio', item: i, source: it.replace_audio_source, loop: /^(y|yes|1|true)$/i.test(v.trim()) })));
  const m = it.media;
  parts.push(heading('Media'), field('duration', `${m.duration_ms} ms`), field('picture', `${m.width}x${m.height}, ${m.frame_rate.scale ? (m.frame_rate.rate / m.frame_rate.scale).toFixed(3) : 0} fps, aspect ${m.aspect}`),
    field('sound', `${m.sample_rate} Hz, ${m.channels} ch`));

  parts.push(heading('Effects'));
  it.effects.forEach((e, k) => {
    const box = document.createElement('div');
    box.className = 'box';
    box.append(field('name', e.name), field('start (ms)', e.start, (v) => change({ op: 'set_effect', item: i, effect: k, name: e.name, start: num(v), duration: e.duration, params: e.params })),
      field('duration (ms)', e.duration, (v) => change({ op: 'set_effect', item: i, effect: k, name: e.name, start: e.start, duration: num(v), params: e.params })));
    for (const [p, v] of Object.entries(e.params))
      box.append(field(p, v, (nv) => change({ op: 'set_effect', item: i, effect: k, name: e.name, start: e.start, duration: e.duration, params: { ...e.params, [p]: nv } })));
    box.append(button('Remove', () => change({ op: 'remove_effect', item: i, effect: k })));
    parts.push(box);
  });
  const picker = document.createElement('select');
  picker.setAttribute('data-testid', 'effect-picker');
  picker.append(new Option('add an effect…', ''));
  for (const e of effects) picker.append(new Option(`${e.name} — ${e.description}`, e.name));
  const options = document.createElement('div');
  picker.addEventListener('change', () => {
    options.replaceChildren();
    const host = effects.find((e) => e.name === picker.value);
    if (!host) return;
    const values: Record<string, string> = {};
    for (const o of host.parameters.slice(0, 24)) {
      const f = field(o.names.join(', '), '', (v) => { if (v.trim()) values[o.name] = v.trim(); else delete values[o.name]; });
      const range = o.range ? `${o.range} ` : '';
      f.title = `${o.meaning} (${o.type}, ${range}default ${o.default})${o.words.length ? `; names: ${o.words.join(' ')}` : ''}`;
      (f.querySelector('input') as HTMLInputElement).placeholder = o.default;
      options.append(f);
    }
    options.append(button(`Add ${host.name}`, () => change({ op: 'add_effect', item: i, name: host.name, start: 0, duration: -1, params: values }, `added ${host.name}`), 'effect-add'));
  });
  parts.push(picker, options);

  parts.push(heading('Watermarks'));
  it.watermarks.forEach((w, k) => {
    const box = document.createElement('div');
    box.className = 'box';
    const set = (key: string, v: string | number | boolean) => change({ op: 'set_watermark', item: i, watermark: k, [key]: v });
    box.append(field(w.text ? 'text' : 'picture', w.text || w.source, (v) => set(w.text ? 'text' : 'source', v)));
    for (const key of ['x', 'y', 'xAlign', 'yAlign', 'width', 'height', 'start', 'duration', 'zIndex'] as const)
      box.append(field(key, w[key], (v) => set(key, num(v))));
    box.append(button('Remove', () => change({ op: 'remove_watermark', item: i, watermark: k })));
    parts.push(box);
  });
  const title = document.createElement('input');
  title.placeholder = 'title text';
  title.setAttribute('data-testid', 'title-text');
  const picture = document.createElement('input');
  picture.placeholder = 'picture, e.g. media/logo.png';
  parts.push(title, button('Add title', () => title.value.trim() && change({ op: 'add_watermark', item: i, source: '', text: title.value, x: 0, y: 24, xAlign: 2, yAlign: 3 }, 'title added'), 'title-add'),
    picture, button('Add picture', () => picture.value.trim() && change({ op: 'add_watermark', item: i, source: picture.value.trim(), x: 16, y: 16, xAlign: 0, yAlign: 0 }, 'picture added')));
  parts.push(heading(''), button('Remove item', () => change({ op: 'remove', item: i }, 'removed'), 'item-remove'));
  inspector.replaceChildren(...parts);
}

// ---- playing
const player = new Player(video, () => stopPlaying());
let playTimer = 0;
function stopPlaying() {
  if (player.playing) position = player.position();
  player.stop();
  cancelAnimationFrame(playTimer);
  video.hidden = true;
  frame.hidden = false;
  $<HTMLButtonElement>('play').textContent = '▶';
  setPosition(position);
}

async function togglePlay() {
  if (player.playing) { stopPlaying(); return; }
  if (!state) return;
  if (position >= state.duration_ms - 1) setPosition(0, false);
  $<HTMLButtonElement>('play').textContent = '❚❚';
  const asked = performance.now();
  video.addEventListener('playing', () => { probe.playStartedMs = performance.now() - asked; }, { once: true });
  video.hidden = false;
  frame.hidden = true;
  const follow = () => {
    if (!player.playing) return;
    setPosition(player.position(), false);
    playTimer = requestAnimationFrame(follow);
  };
  playTimer = requestAnimationFrame(follow);
  try {
    await player.start(position);
  } catch (e) {
    say(e instanceof Error ? e.message : String(e), true);
    stopPlaying();
  }
}

$<HTMLButtonElement>('play').addEventListener('click', togglePlay);
$<HTMLFormElement>('add-item').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = $<HTMLInputElement>('add-source');
  const source = input.value.trim();
  if (!source || !state) return;
  // After the selected item, or at the end.
  const at = selected >= 0 ? selected + 1 : -1;
  const before = state.version;
  change({ op: 'add', source, at }, `added ${source}`).then(() => { if (state && state.version !== before) input.value = ''; });
});
$<HTMLButtonElement>('undo').addEventListener('click', () => send('/api/undo', {}, 'undone'));
$<HTMLButtonElement>('redo').addEventListener('click', () => send('/api/redo', {}, 'redone'));
$<HTMLButtonElement>('save').addEventListener('click', () => send('/api/save', {}, 'saved'));
document.addEventListener('keydown', (e) => {
  if ((e.target as HTMLElement).tagName === 'INPUT' || (e.target as HTMLElement).tagName === 'SELECT') return;
  if (e.key === ' ') { e.preventDefault(); togglePlay(); }
  else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') { e.preventDefault(); send(e.shiftKey ? '/api/redo' : '/api/undo', {}, e.shiftKey ? 'redone' : 'undone'); }
  else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') { e.preventDefault(); send('/api/save', {}, 'saved'); }
  else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') setPosition(position + (e.key === 'ArrowRight' ? 1 : -1) * 1000 / fps());
});
window.addEventListener('resize', () => render());

(async () => {
  try {
    await reload();
    probe.ready = true;
    say(`${state!.items.length} items, ${timecode(state!.duration_ms)}`);
    effects = await getEffects();
    renderInspector();
  } catch (e) {
    say(e instanceof Error ? e.message : String(e), true);
  }
})();
