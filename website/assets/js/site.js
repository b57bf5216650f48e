/* Small enhancements for the firm's site. Everything works without this
   file: the menu simply stays open on narrow screens, the phone booking bar
   stays out of the way, and the Contact page's booking links still work.
   No dependencies. */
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

  // Online scheduling on the Contact page. The generator's scheduler panel
  // arrives as inert text, so the booking provider hears nothing from a
  // visitor who only reads the page; the card below offers the scheduler,
  // and the frame is made only when the visitor asks for it. An address on a
  // domain reserved for examples is the sample's placeholder: then the card
  // offers a plain link instead of a scheduler that could never load.
  var panel = document.querySelector("script[data-booking-panel]");
  var cardTemplate = document.querySelector("template[data-booking-card]");
  var slot = document.querySelector("[data-booking-slot]");
  if (panel && cardTemplate && slot && panel.textContent.trim() !== "") {
    var card = cardTemplate.content.cloneNode(true);
    var bookingLink = card.querySelector("a[href]");
    var bookingUrl = bookingLink ? bookingLink.href : "";
    var placeholder = isPlaceholder(bookingUrl);
    var unused = card.querySelectorAll(placeholder ? "[data-scheduler-only]" : "[data-link-only]");
    Array.prototype.forEach.call(unused, function (el) {
      el.parentNode.removeChild(el);
    });
    slot.appendChild(card);

    var openButton = slot.querySelector("[data-scheduler-open]");
    var frameHost = slot.querySelector("[data-scheduler-frame]");
    if (openButton && frameHost) {
      openButton.addEventListener("click", function () {
        var frame = document.createElement("iframe");
        frame.className = "booking-frame-embed";
        frame.src = bookingUrl;
        frame.title = "Online scheduler: book a consultation";
        frame.height = "780";
        frameHost.appendChild(frame);
        frameHost.hidden = false;
        openButton.hidden = true;
        frame.focus();
      });
    }
  }

  // Phone booking bar: step aside while another booking button, the
  // consultations section or the footer is on screen, so it never covers them.
  var bar = document.querySelector("[data-sticky-bar]");
  if (bar && "IntersectionObserver" in window) {
    var targets = document.querySelectorAll(
      ".hero-actions, .booking-card, .consultations, .site-footer"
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

  function isPlaceholder(url) {
    var host;
    try {
      host = new URL(url).hostname.toLowerCase();
    } catch (err) {
      return true;
    }
    return (
      /(^|\.)(example|invalid|test|localhost)$/.test(host) ||
      /(^|\.)example\.(com|net|org)$/.test(host)
    );
  }
})();
