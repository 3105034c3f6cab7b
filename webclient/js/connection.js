// The connection state: the "test" query every few seconds. The server time
// shows in the top bar; any failure (the gateway's own text such as "Нет
// связи с сервером", or the gateway unreachable) shows in a banner until a
// later test succeeds. Nothing reloads the page.

import { query } from "./gate.js";
import { Poller } from "./poll.js";

export const testPeriodMs = 2000;

export function watchConnection(stateNode, bannerNode) {
  const poller = new Poller(async () => {
    try {
      const reply = await query({ query: "test" });
      stateNode.textContent = reply.serverTime ? "Сервер: " + reply.serverTime : "Связь есть";
      stateNode.className = "connection ok";
      bannerNode.hidden = true;
      bannerNode.textContent = "";
    } catch (error) {
      stateNode.textContent = "Нет связи";
      stateNode.className = "connection bad";
      bannerNode.textContent = error.message + " — повторная попытка через несколько секунд";
      bannerNode.hidden = false;
    }
  }, testPeriodMs);
  poller.start();
  return poller;
}
