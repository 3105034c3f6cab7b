// The page's own SHA-256 and command password, checked without a browser:
// the FIPS 180-4 example vectors, every padding boundary against node's
// digest, and the password text the gateway verifies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { sha256Hex } from "../../webclient/js/sha256.js";
import { commandPassword, parseKey } from "../../webclient/js/password.js";

test("FIPS 180-4 example vectors", () => {
  const vectors = [
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"],
    ["a".repeat(1000000), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"],
  ];
  for (const [message, digest] of vectors) assert.equal(sha256Hex(message), digest, `length ${message.length}`);
});

test("every length around the block and padding boundaries", () => {
  for (let length = 0; length <= 130; length++) {
    const message = Array.from({ length }, (_, i) => String.fromCharCode(33 + (i * 7) % 90)).join("");
    assert.equal(sha256Hex(message), createHash("sha256").update(message).digest("hex"), `length ${length}`);
  }
});

test("command password as the gateway computes it", async () => {
  // The documented example: key 12345, time stamp 1710499025000.
  assert.deepEqual(await commandPassword(12345, 1710499025000), {
    hash: "96e3bc97e9527e3fd69db67f62712f63b2aa237135b8b74c7f3e4af64954cfa7",
    timestamp: 1710499025000,
  });
  const negative = await commandPassword(-7, 1);
  assert.equal(negative.hash, createHash("sha256").update("&Ob-seal%-7@1!").digest("hex"));
});

test("key texts", () => {
  const cases = [["12345", 12345], [" 42 ", 42], ["-5", -5], ["0012", 12], ["2147483647", 2147483647],
                 ["0", null], ["", null], ["12a", null], ["1.5", null], ["2147483648", null], ["-2147483649", null]];
  for (const [text, key] of cases) assert.equal(parseKey(text), key, JSON.stringify(text));
});
