// A placeholder editor page: rebuilds the preview and reloads its frame. The full editor replaces
// these files.
const token = document.querySelector('meta[name="kelvane-token"]').content;
const frame = document.getElementById("frame");
const status = document.getElementById("status");

async function post(route, body) {
  const answer = await fetch("/api/" + route, {
    method: "POST",
    headers: { "X-Kelvane-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify(body || {}),
  });
  const record = await answer.json();
  if (!answer.ok) throw new Error(record.error);
  return record;
}

document.getElementById("preview").addEventListener("click", async () => {
  status.textContent = "Building…";
  try {
    const record = await post("preview");
    frame.src = record.preview_url;
    status.textContent = record.build;
  } catch (e) {
    status.textContent = e.message;
  }
});
