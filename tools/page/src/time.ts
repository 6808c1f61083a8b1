// Timecode as the tool prints it: HH:MM:SS.mmm.
export function timecode(ms: number): string {
  const sign = ms < 0 ? '-' : '';
  let t = Math.round(Math.abs(ms));
  const h = Math.floor(t / 3600000); t -= h * 3600000;
  const m = Math.floor(t / 60000); t -= m * 60000;
  const s = Math.floor(t / 1000); t -= s * 1000;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${sign}${two(h)}:${two(m)}:${two(s)}.${String(t).padStart(3, '0')}`;
}

// `ms` moved to the nearest frame boundary of `fps` (no grid when fps is 0).
export function snapToFrame(ms: number, fps: number): number {
  if (!(fps > 0)) return Math.round(ms);
  const frame = 1000 / fps;
  return Math.round(Math.round(ms / frame) * frame);
}
