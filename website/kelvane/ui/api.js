// The JSON API of the author tool: every POST carries the session token; every failure comes
// back as an ApiError whose text can be shown to the user as it is.

const NETWORK_MESSAGE =
  "Kelvane could not be reached. It may have been closed. Your changes are still here: " +
  "start Kelvane again, then try once more.";

let token = "";

function tokenFromPage() {
  const meta = document.querySelector('meta[name="kelvane-token"]');
  const value = meta ? meta.getAttribute("content") || "" : "";
  return value.startsWith("__") ? "" : value;
}

export class ApiError extends Error {
  // status 0 means no answer at all (network failure or a stopped server).
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function sessionToken() {
  if (token) return token;
  token = tokenFromPage();
  if (!token) {
    const answer = await request("GET", "session");
    token = typeof answer.token === "string" ? answer.token : "";
  }
  return token;
}

function errorText(status, record) {
  if (record && typeof record === "object" && typeof record.error === "string" && record.error) {
    return record.error;
  }
  if (status >= 500) return "Something went wrong inside Kelvane. Your changes are still here; please try again.";
  return "Kelvane did not understand that request. Please reload the page and try again.";
}

async function request(method, route, body) {
  const init = { method, headers: {}, cache: "no-store" };
  if (method === "POST") {
    init.headers["Content-Type"] = "application/json";
    init.headers["X-Kelvane-Token"] = await sessionToken();
    init.body = JSON.stringify(body ?? {});
  }
  let response;
  try {
    response = await fetch("/api/" + route, init);
  } catch {
    throw new ApiError(0, NETWORK_MESSAGE);
  }
  let text;
  try {
    text = await response.text();
  } catch {
    throw new ApiError(0, NETWORK_MESSAGE);
  }
  let record = null;
  try {
    record = JSON.parse(text);
  } catch {
    record = null;
  }
  if (response.status !== 200) throw new ApiError(response.status, errorText(response.status, record));
  if (record === null || typeof record !== "object") {
    throw new ApiError(500, "Kelvane sent an answer the editor could not read. Please try again.");
  }
  return record;
}

export const get = (route) => request("GET", route);
export const post = (route, body) => request("POST", route, body);
export { NETWORK_MESSAGE };
