// The animation player's timing and rounds, over a made-up reader (no
// browser needed): what a GIF's loop count and delays mean, stepping, and
// reading a long animation again when its frames do not all fit.
import { afterEach, beforeEach, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { AnimationPlayer, frameDelayMs } from '../player.js';

// A reader of `delays.length` frames of `bytes` bytes each, as
// grafio.openAnimation gives them; `error` ends it early after `endAfter`.
function makeSource({ delays, loopCount = null, bytes = 16, endAfter = delays.length, error = null }) {
  const source = { opens: 0 };
  source.open = () => {
    source.opens++;
    let index = -1;
    return {
      screenWidth: 2,
      screenHeight: 2,
      // An array: the count known once frame i is read (a loop count
      // stored after the first image).
      get loopCount() {
        return Array.isArray(loopCount) ? loopCount[Math.max(0, index)] : loopCount;
      },
      get index() {
        return index;
      },
      get error() {
        return index + 1 >= endAfter ? error : null;
      },
      next() {
        if (index + 1 >= endAfter) return null;
        index++;
        return { rgba: new Uint8ClampedArray(bytes), delay: delays[index], id: index };
      },
      close() {},
    };
  };
  return source;
}

function makePlayer(source, cacheBytes) {
  const shown = [];
  const player = new AnimationPlayer({ open: source.open, draw: (frame) => shown.push(frame.id), cacheBytes });
  return { player, shown };
}

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

// Lets `ms` of time pass, a millisecond at a time (so that the timers a
// timer sets run within it too).
function wait(ms) {
  for (let i = 0; i < ms; i++) mock.timers.tick(1);
}

test('delays are hundredths of a second, 0 and 1 shown as 10', () => {
  assert.deepEqual([0, 1, 2, 7, 100].map(frameDelayMs), [100, 100, 20, 70, 1000]);
});

test('rounds: none stored plays once, N plays N more, 0 plays for ever', () => {
  const cases = [
    { loopCount: null, rounds: 1 },
    { loopCount: 1, rounds: 2 },
    { loopCount: 3, rounds: 4 },
  ];
  for (const { loopCount, rounds } of cases) {
    const { player, shown } = makePlayer(makeSource({ delays: [5, 5, 5], loopCount }));
    player.showFirst();
    player.play();
    wait(60 * 1000);
    assert.equal(player.playing, false, `loop count ${loopCount} ends`);
    assert.deepEqual(shown, Array.from({ length: 3 * rounds }, (_, i) => i % 3), `loop count ${loopCount}`);
    assert.equal(player.index, 2, 'it stops on the last frame');
  }
  const { player, shown } = makePlayer(makeSource({ delays: [5, 5, 5], loopCount: 0 }));
  player.showFirst();
  player.play();
  wait(60 * 1000);
  assert.equal(player.playing, true);
  assert.ok(shown.length > 1000);
  player.pause();
});

test('each frame stays for its own delay', () => {
  const { player, shown } = makePlayer(makeSource({ delays: [50, 3, 20] }));
  player.showFirst();
  player.play();
  wait(499);
  assert.deepEqual(shown, [0]);
  wait(1);
  assert.deepEqual(shown, [0, 1]);
  wait(29);
  assert.deepEqual(shown, [0, 1]);
  wait(1);
  assert.deepEqual(shown, [0, 1, 2]);
});

test('stepping goes round, and play after the end starts again', () => {
  const { player, shown } = makePlayer(makeSource({ delays: [5, 5] }));
  player.showFirst();
  for (let i = 0; i < 4; i++) player.step();
  assert.deepEqual(shown, [0, 1, 0, 1, 0]);
  assert.equal(player.frameCount, 2);
  player.step(); // on the last frame
  player.play();
  wait(1000);
  assert.deepEqual(shown.slice(6), [0, 1], 'one more round from the first frame');
});

test('an animation too big to keep is read again at each round', () => {
  const source = makeSource({ delays: [5, 5, 5, 5], loopCount: 2, bytes: 100 });
  const { player, shown } = makePlayer(source, 250);
  player.showFirst();
  player.play();
  wait(60 * 1000);
  assert.deepEqual(shown, [0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3]);
  assert.equal(player.frames.length, 2, 'the first two frames are kept');
  assert.equal(source.opens, 3, 'opened once for each round');
});

test('a damaged animation ends with the frames before the damage', () => {
  const { player, shown } = makePlayer(makeSource({ delays: [5, 5, 5], endAfter: 2, error: 'damaged data' }));
  player.showFirst();
  player.play();
  wait(1000);
  assert.deepEqual(shown, [0, 1]);
  assert.equal(player.frameCount, 2);
  assert.equal(player.error, 'damaged data');
});

test('a reader with no frame at all shows nothing', () => {
  const { player, shown } = makePlayer(makeSource({ delays: [], endAfter: 0, error: 'no image' }));
  player.showFirst();
  player.play();
  wait(1000);
  assert.deepEqual(shown, []);
  assert.equal(player.frameCount, 0);
  assert.equal(player.playing, false);
});

test('the last loop count read counts, and rounds after the first do not change it', () => {
  const source = makeSource({ delays: [5, 5, 5], loopCount: [1, 2, 2], bytes: 100 });
  const { player, shown } = makePlayer(source, 150); // one frame kept: each round reads again
  player.showFirst();
  assert.equal(player.loopCount, 1);
  player.play();
  wait(60 * 1000);
  assert.equal(player.loopCount, 2);
  assert.deepEqual(shown, [0, 1, 2, 0, 1, 2, 0, 1, 2], 'three rounds');
});

test('a still picture has no second frame, an animation has', () => {
  const still = makePlayer(makeSource({ delays: [5] })).player;
  still.showFirst();
  assert.equal(still.hasSecondFrame(), false);
  assert.equal(still.frameCount, 1);
  const source = makeSource({ delays: [5, 5], bytes: 100 });
  const { player, shown } = makePlayer(source, 100); // the second frame is not kept
  player.showFirst();
  assert.equal(player.hasSecondFrame(), true);
  player.step();
  assert.deepEqual(shown, [0, 1]);
  assert.equal(source.opens, 1, 'the frame read to look ahead is the one shown');
});
