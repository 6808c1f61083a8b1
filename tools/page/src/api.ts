// The server's JSON API (tools/serve/Server.h). Every request carries the
// token cookie the first load set; a change names the version it was made on.

export interface Effect { name: string; start: number; duration: number; params: Record<string, string>; }
export interface Watermark {
  source: string; text: string; start: number; duration: number; watermark_item_offset: number; loop: boolean;
  x: number; y: number; xAlign: number; yAlign: number; width: number; height: number; zIndex: number; effects: Effect[];
}
export interface Item {
  index: number; source: string; source_importer: string; trim_start: number; trim_end: number; length: number;
  start: number; usable: boolean; crop: { left: number; top: number; right: number; bottom: number };
  deinterlace: number; sound_scale: number; audio_fadein: number; audio_fadeout: number;
  replace_audio_source: string; replace_audio_importer: string; replace_audio_loop: boolean; replace_audio_failed: boolean;
  media: { duration_ms: number; width: number; height: number; frame_rate: { rate: number; scale: number };
           sample_rate: number; channels: number; aspect: number };
  effects: Effect[]; watermarks: Watermark[]; findings: string[];
}
export interface State {
  version: number; duration_ms: number; mode: number; project: string; saved: boolean; can_undo: boolean; can_redo: boolean;
  output: { width: number; height: number; fps: number; samplerate: number; channels: number; pix_fmt: number;
            sampleformat: number; replace_audio_source: string; replace_audio_loop: boolean };
  items: Item[]; findings: string[];
}
// One parameter as `seix effects NAME` lists it.
export interface EffectParameter {
  name: string; names: string[]; type: string; range: string; default: string; meaning: string; words: string[];
}
export interface HostEffect { name: string; description: string; parameters: EffectParameter[]; }

// A refused request: the server's reason, and for a stale one the version now current.
export class RequestError extends Error {
  constructor(message: string, readonly status: number, readonly version?: number) { super(message); }
}

async function answer<T>(r: Response): Promise<T> {
  const body = await r.json().catch(() => ({ error: r.statusText }));
  if (!r.ok) throw new RequestError(body.error ?? r.statusText, r.status, body.version);
  return body as T;
}

export async function getState(): Promise<State> {
  return answer<State>(await fetch('/api/state'));
}

export async function post(path: string, body: object): Promise<State> {
  return answer<State>(await fetch(path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }));
}

export async function getEffects(): Promise<HostEffect[]> {
  return answer<HostEffect[]>(await fetch('/api/effects'));
}

export async function getWaveform(): Promise<{ version: number; peaks: Uint8Array }> {
  const r = await fetch('/api/waveform');
  if (!r.ok) throw new RequestError(r.statusText, r.status);
  return { version: Number(r.headers.get('X-Seix-Version')), peaks: new Uint8Array(await r.arrayBuffer()) };
}

export function frameUrl(ms: number, width: number, version: number): string {
  return `/api/frame?t=${Math.max(0, Math.round(ms))}&w=${width}&v=${version}`;
}
