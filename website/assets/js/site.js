/* Small enhancements for the firm's site. Everything works without this
   file: the menu simply stays open on narrow screens and the phone booking
   bar stays visible. No dependencies. */
(function () {
  "use strict";

  // Menu toggle on narrow screens.
  var header = document.querySelector(".site-header");
  var toggle = header && header.querySelector(".nav-toggle");
  var menu = document.getElementById("site-menu");

  if (header && toggle && menu) {
    var setOpen = function (open) {
      header.classList.toggle("nav-open", open);
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
      toggle.querySelector(".nav-toggle-label").textContent = open ? "Close" : "Menu";
    };

    toggle.hidden = false;
    setOpen(false);
    // Tells the page (and the fallback in the head) that the menu is wired up.
    header.classList.add("nav-ready");

    toggle.addEventListener("click", function () {
      setOpen(toggle.getAttribute("aria-expanded") !== "true");
    });

    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape" && header.classList.contains("nav-open")) {
        setOpen(false);
        toggle.focus();
      }
    });

    // Leaving the narrow layout closes the menu so it is not stuck open.
    var wide = window.matchMedia("(min-width: 64rem)");
    var onChange = function () {
      if (wide.matches) setOpen(false);
    };
    if (wide.addEventListener) wide.addEventListener("change", onChange);
    else if (wide.addListener) wide.addListener(onChange);
  }

  // Phone booking bar: step aside while another booking button, the
  // consultations section or the footer is on screen, so it never covers them.
  var bar = document.querySelector("[data-sticky-bar]");
  if (bar && "IntersectionObserver" in window) {
    var targets = document.querySelectorAll(
      ".hero-actions, .book-cta, .booking-section, .consultations, .site-footer"
    );
    var visible = new Set();
    var observer = new IntersectionObserver(function (entries) {
      entries.forEach(function (entry) {
        if (entry.isIntersecting) visible.add(entry.target);
        else visible.delete(entry.target);
      });
      bar.classList.toggle("is-hidden", visible.size > 0);
    });
    Array.prototype.forEach.call(targets, function (el) {
      observer.observe(el);
    });
  }
})();
