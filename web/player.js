// Plays a GIF animation from the library's animation reader onto a canvas:
// each frame is the whole logical screen, already composited, shown for its
// own delay; the animation runs as often as its loop count says.
//
// Frames are decoded as they are needed and kept while they fit in
// `cacheBytes`; a longer animation is read again from its start at each loop,
// so memory stays bounded whatever the file holds.

// Browsers show a delay of 0 or 1 hundredths as 10 (the files that carry
// them were made for that), and so does this page.
export function frameDelayMs(delay) {
  return delay <= 1 ? 100 : delay * 10;
}

export class AnimationPlayer {
  // `open()` gives a fresh animation each time it is called (the reader
  // before its first frame), `first` one already open to begin with;
  // `draw(frame, index)` shows a frame; `onState` hears of every change
  // (frame, playing or not, count found).
  constructor({ open, first = null, draw, onState, cacheBytes = 128 << 20 }) {
    this.open = open;
    this.draw = draw;
    this.onState = onState ?? (() => {});
    this.cacheBytes = cacheBytes;
    this.animation = first ?? open();
    this.lastRead = null; // the reader's latest frame, kept or not
    this.loopCount = this.animation.loopCount; // null: none stored, play once; 0: forever
    this.frames = [];       // the cached frames, from the first on
    this.cacheFull = false; // true once a frame did not fit
    this.frameCount = null; // known once the reader has reached the end
    this.error = null;      // the reason a damaged animation ended early
    this.index = -1;        // the frame on the canvas
    this.current = null;    // and that frame
    this.loopsDone = 0;
    this.playing = false;
    this.timer = 0;
  }

  // Plays on from the frame shown; from the first frame when the last round
  // has ended.
  play() {
    if (this.playing) return;
    let wait = this.current === null ? 0 : frameDelayMs(this.current.delay);
    if (this.#atEnd()) {
      this.index = -1;
      this.loopsDone = 0;
      wait = 0;
    }
    this.playing = true;
    this.#schedule(wait);
    this.onState(this);
  }

  pause() {
    this.playing = false;
    clearTimeout(this.timer);
    this.onState(this);
  }

  // The next frame (the first after the last), whether playing or not.
  step() {
    this.pause();
    this.#advance(false);
  }

  close() {
    this.pause();
    this.animation?.close();
    this.animation = null;
  }

  // Shows the first frame without playing.
  showFirst() {
    this.#advance(false);
  }

  // Whether there is a frame after the first (read now if need be): a still
  // GIF has nothing to play.
  hasSecondFrame() {
    const found = this.#frameAt(1) !== null;
    this.onState(this);
    return found;
  }

  // Chromium's reading of the loop count: that many rounds after the first;
  // 0 is forever, none is once.
  #roundsLeft() {
    if (this.loopCount === 0) return true;
    return this.loopsDone < (this.loopCount ?? 0);
  }

  #atEnd() {
    return this.frameCount !== null && this.index === this.frameCount - 1 && !this.#roundsLeft();
  }

  #schedule(delayMs) {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      if (!this.playing) return;
      const frame = this.#advance(true);
      if (frame === null || this.frameCount === 1) {
        this.playing = false;
        this.onState(this);
        return;
      }
      this.#schedule(frameDelayMs(frame.delay));
    }, delayMs);
  }

  // Moves to the next frame and draws it. Playing, it stops on the last
  // frame of the last round (null); stepping goes round for ever.
  #advance(playing) {
    let next = this.index + 1;
    let frame = this.frameCount !== null && next >= this.frameCount ? null : this.#frameAt(next);
    if (frame === null) {
      if (!this.frameCount) return null; // no frame at all
      if (playing && !this.#roundsLeft()) return null;
      if (playing) this.loopsDone++;
      next = 0;
      frame = this.#frameAt(0);
      if (frame === null) return null;
    }
    this.index = next;
    this.current = frame;
    this.draw(frame, next);
    this.onState(this);
    return frame;
  }

  #frameAt(index) {
    if (index < 0) return null;
    if (index < this.frames.length) return this.frames[index];
    if (this.frameCount !== null && index >= this.frameCount) return null;
    if (this.animation !== null && this.animation.index === index) return this.lastRead;
    // Not cached: read on from where the reader is, reopening it when it has
    // already passed `index` (a loop of an animation too big to cache).
    if (this.animation === null || this.animation.index > index) {
      this.animation?.close();
      this.animation = this.open();
      this.lastRead = null;
    }
    let frame = null;
    while (this.animation.index < index) {
      frame = this.animation.next();
      // A loop count may come after the first image; the last one read
      // counts, as in Chromium. (Rounds after the first read it again.)
      if (this.frameCount === null) this.loopCount = this.animation.loopCount;
      if (frame === null) {
        this.frameCount = this.animation.index + 1;
        this.error = this.animation.error;
        return null;
      }
      this.lastRead = frame;
      this.#keep(frame, this.animation.index);
    }
    return frame;
  }

  #keep(frame, index) {
    if (this.cacheFull || index !== this.frames.length) return;
    const used = this.frames.reduce((sum, f) => sum + f.rgba.length, 0);
    if (used + frame.rgba.length > this.cacheBytes) {
      this.cacheFull = true;
      return;
    }
    this.frames.push(frame);
  }
}
