/* Flot plugin: redraw a plot when its placeholder changes size.

   The scope report fills the width of the help pane, which changes whenever the
   window or its splitter is resized. The plugin watches the placeholder with a
   ResizeObserver (the window's resize event where there is none), coalesces the
   notifications into one redraw per animation frame, and skips redraws while the
   placeholder is hidden (zero size) or has not really changed size.

   Written for Korvala; no options. Load it after jquery.flot.js. */
(function ($) {
    "use strict";

    function init(plot) {
        var observer = null;
        var lastWidth = -1;
        var lastHeight = -1;
        var pending = false;

        function redraw() {
            pending = false;
            var placeholder = plot.getPlaceholder();
            var width = placeholder.width();
            var height = placeholder.height();
            if (width === 0 || height === 0)
                return;
            if (width === lastWidth && height === lastHeight)
                return;
            lastWidth = width;
            lastHeight = height;
            plot.resize();
            plot.setupGrid();
            plot.draw();
        }

        function schedule() {
            if (pending)
                return;
            pending = true;
            if (window.requestAnimationFrame)
                window.requestAnimationFrame(redraw);
            else
                window.setTimeout(redraw, 16);
        }

        plot.hooks.bindEvents.push(function (plot) {
            var placeholder = plot.getPlaceholder();
            lastWidth = placeholder.width();
            lastHeight = placeholder.height();
            if (window.ResizeObserver) {
                observer = new window.ResizeObserver(schedule);
                observer.observe(placeholder[0]);
            } else {
                $(window).on("resize", schedule);
            }
        });

        plot.hooks.shutdown.push(function () {
            if (observer) {
                observer.disconnect();
                observer = null;
            } else {
                $(window).off("resize", schedule);
            }
        });
    }

    $.plot.plugins.push({
        init: init,
        options: {},
        name: "resize",
        version: "1.0"
    });
})(jQuery);
