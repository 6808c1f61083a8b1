// Playing from the playhead: the server encodes the module's pictures and
// sound from a position as fragmented MP4, which goes into a MediaSource
// as it arrives. The stream's time 0 is the position it started from.
// Reading stops while more than kAhead seconds are buffered, so the
// server's encoder waits with it.

const kAhead = 20;

export class Player {
  private abort: AbortController | null = null;
  private from = 0;
  private url = '';
  playing = false;

  constructor(private readonly video: HTMLVideoElement, private readonly onEnd: () => void) {
    video.addEventListener('ended', () => { this.stop(); this.onEnd(); });
  }

  // Timeline position now, ms.
  position(): number { return this.from + this.video.currentTime * 1000; }

  async start(fromMs: number): Promise<void> {
    this.stop();
    this.from = fromMs;
    this.playing = true;
    const abort = new AbortController();
    this.abort = abort;
    const response = await fetch(`/api/play?t=${Math.round(fromMs)}`, { signal: abort.signal });
    if (!response.ok || !response.body) throw new Error(`the server would not play: ${response.status}`);
    const mime = response.headers.get('X-Seix-Mime') ?? 'video/mp4; codecs="avc1.42E01F,mp4a.40.2"';
    if (!MediaSource.isTypeSupported(mime)) throw new Error(`this browser cannot play ${mime}`);
    const source = new MediaSource();
    this.url = URL.createObjectURL(source);
    this.video.src = this.url;
    await new Promise<void>((ok) => source.addEventListener('sourceopen', () => ok(), { once: true }));
    const buffer = source.addSourceBuffer(mime);
    const reader = response.body.getReader();
    let started = false;
    const appended = () => new Promise<void>((ok) => buffer.addEventListener('updateend', () => ok(), { once: true }));
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done || abort.signal.aborted) break;
        buffer.appendBuffer(value);
        await appended();
        if (!started && buffer.buffered.length > 0) {
          started = true;
          this.video.currentTime = buffer.buffered.start(0);
          this.video.play().catch(() => {});
        }
        while (!abort.signal.aborted && buffer.buffered.length > 0 &&
               buffer.buffered.end(buffer.buffered.length - 1) - this.video.currentTime > kAhead) {
          await new Promise((ok) => setTimeout(ok, 250));
        }
      }
      if (!abort.signal.aborted && source.readyState === 'open') source.endOfStream();
    } catch (e) {
      if (!abort.signal.aborted) throw e;
    }
  }

  stop(): void {
    this.abort?.abort();
    this.abort = null;
    this.playing = false;
    this.video.pause();
    if (this.url) {
      this.video.removeAttribute('src');
      this.video.load();
      URL.revokeObjectURL(this.url);
      this.url = '';
    }
  }
}
